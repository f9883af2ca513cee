<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lv">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>English original</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>White balance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Curve</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LUT</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>As shot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>—</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LUT (*.cube)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>preset «%1»</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not readable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>original</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Other…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 K</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Look</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not applied: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Convert</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>queued</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>converting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>done</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>or</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Economy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Editing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every second</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Softer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>As shot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No sound</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Color</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Output</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Codec</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sound</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Later</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
