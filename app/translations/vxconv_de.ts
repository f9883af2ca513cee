<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>Datei nicht gefunden: %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>Über orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>Dieses Programm verwendet Qt %1 unter der GNU Lesser General Public License Version 3. Sie können die Qt-Bibliotheken im Programmordner durch Ihren eigenen Build von Qt ersetzen. „Hinweise zu Drittanbietern“ erklärt, wie das geht und wo Sie den Qt-Quellcode erhalten.</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>Lizenzvereinbarung</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>Hinweise zu Drittanbietern</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>Lizenzordner öffnen</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Über Qt</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>Englisches Original</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>Version %1 ist verfügbar</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Sie haben die neueste Version: %1.</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>Automatisch nach Updates suchen</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Nach Updates suchen…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Kein lesbarer .lirvo-Clip</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>Das RAW-Archiv konnte nicht gelesen werden</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Kein lesbarer .lirvo-Clip</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>Diese Einstellungen passen nicht zu dieser Aufnahme</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>Die Grafikkarte (GPU) ist ausgefallen</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>Die Ausgabedatei konnte nicht erstellt werden</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Nicht genügend Arbeitsspeicher</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>Fehler im CineForm-Encoder</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>Konvertierung abgebrochen</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>Die LUT %1 kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>Der Speicherplatz ist während der Konvertierung ausgegangen – die Datei wurde gelöscht</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>Die Datei konnte nicht geschrieben werden</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>Interner Fehler des Konverters</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>Fehler im Video-Encoder (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>Der Konverter ist abgestürzt</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>Der Konverter ist fehlgeschlagen (Code %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>aus (Ausgabe in der gewählten Kurve)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Vorgabe</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>Vignettierungskorrektur</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>Weißabgleich</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>Verzeichnungskorrektur</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Rauschunterdrückung</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Belichtung</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>Kurve</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>Als Vorgabe speichern…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>Look zurücksetzen</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>Auf alle Clips anwenden</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>Hotpixel-Korrektur</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>Gyro-Stabilisierung</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>.cube wählen…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Wie aufgenommen</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>Farbtemperatur und Tönung</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % ist die normale Stärke</translation>
    </message>
    <message>
        <source>—</source>
        <translation>—</translation>
    </message>
    <message>
        <source>LUT (*.cube)</source>
        <translation>LUT (*.cube)</translation>
    </message>
    <message>
        <source>preset «%1»</source>
        <translation>Vorgabe „%1“</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>Vorgabe speichern</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>Name der Vorgabe</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>Nicht gespeichert: %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>Vorgabe „%1“ löschen?</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>Die LUT-Datei für %1 wurde nicht gefunden:
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>Die LUT-Datei für %1 hat sich geändert, seit der Look gespeichert wurde:
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>Neue Datei verwenden</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>LUT ausschalten</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>Clip „%1“</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>nicht lesbar</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>Details: %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Rauschunterdrückung</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>Die Grafikkarte ist ausgefallen, und die Rauschunterdrückung funktioniert nur mit ihr. Ohne Rauschunterdrückung konvertieren?</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>Ein Clip wird gerade konvertiert. Anhalten und schließen?</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Zuerst die Konvertierung anhalten</translation>
    </message>
    <message>
        <source>original</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps, wie im Clip</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>Wie im Clip</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>Andere…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>Gleichmäßige Bildrate: verlorene Bilder werden wiederholt; bei langen Clips kann der Ton abdriften</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>Bilder lückenlos hintereinander, ohne Wiederholungen: der Ton driftet um die verlorenen Bilder ab</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>Bilder behalten das Sensor-Timing: ein verlorenes Bild verlängert das vorige, der Ton bleibt synchron</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1: kleinste Dateigröße, ideal für Vorschauen und Entwürfe.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3: höchste Qualität, ideal für starkes Grading und VFX.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2: visuell verlustfrei, ideal für Schnitt und Grading.</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>≈ %1 für diesen Clip.</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>HDR-Vorschau, Spitzenhelligkeit des Monitors %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>Der Monitor ist nicht im HDR-Modus: das Signal wird unverändert angezeigt</translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation>Kurve: %1</translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation>LUT: %1</translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation>×%1 der Echtzeit, Dauer %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>Wie im Archiv (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>Kein Ton im Archiv</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>Mit Rauschunterdrückung ist das Debayering MHC oder AHD</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>Die Rauschunterdrückung benötigt eine Grafikkarte mit OpenGL 4.3</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>Für diesen Clip aus: kein Rauschmodell</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>Für diesen Clip aus: das Bild ist zu klein</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>Die Stabilisierung benötigt eine Grafikkarte mit OpenGL 4.3</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>Beschnitt %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>Für diesen Clip aus: keine Gyrodaten</translation>
    </message>
    <message>
        <source>%1 K</source>
        <translation>%1 K</translation>
    </message>
    <message>
        <source>Look</source>
        <translation>Look</translation>
    </message>
    <message>
        <source>Not applied: %1</source>
        <translation>Nicht angewendet: %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>Dateien sind bereits vorhanden: %1. Ersetzen?</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Konvertieren</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Ersetzen</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>Mit Index speichern</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>Diese überspringen</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>Fehler: kein freier Ausgabename</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>in der Warteschlange</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>Clip %1 von %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>wird konvertiert</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>Fehler: Konverter ist nicht gestartet</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>Fertig: %1 erledigt, %2 abgebrochen, %3 fehlgeschlagen</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1: Bild %2 von %3, %4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>wird konvertiert %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>erledigt</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>abgebrochen</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>Fehler: %1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>Erledigt: %1</translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>Öffnen…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>.lirvo-Dateien oder Ordner hier ablegen</translation>
    </message>
    <message>
        <source>or</source>
        <translation>oder</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>Zum Hinzufügen loslassen</translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation>CineForm-Video (MOV)</translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation>H.264- / HEVC-Video (MOV)</translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation>CinemaDNG-Sequenz</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10 Bit</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8 Bit</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8 Bit</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10 Bit</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10 Bit</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>Sparsam</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Schnitt</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>Verlustfrei</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>Feste Bitrate</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Automatisch</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>Jedes Bild (für den Schnitt)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>Jede Sekunde</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>Alle 2 Sekunden</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>Weicher</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>Schärfer</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Wie aufgenommen</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>Bildraten-Raster</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>Verlorene ignorieren</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + Farbrauschunterdrückung</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>Bilinear</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>Kein Ton</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>Gleicher Ordner wie die Quelle</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>Eigener Ordner</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>Ordner wählen…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>RAW entwickeln</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Farbe</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Ausgabe</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Qualität</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>Farbunterabtastung</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>Codec</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Profil</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>Spitzenhelligkeit</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>Bitrate</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>Keyframes</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>B-Frames</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>Encoder</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>Skalierungsfilter</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>Bildrate</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>Bild-Timing</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>Debayering</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>Ton</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>Alle konvertieren</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>Alle abbrechen</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>Warteschlange leeren</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>Vorheriges Bild (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>Nächstes Bild (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>Bild als DNG speichern</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Systemsprache</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Nach Updates suchen…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>Über orvistudio RAW Converter…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Über Qt</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>Protokollordner öffnen</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>Die Vorschau ist auf diesem Computer nicht verfügbar: %1. Die Konvertierung läuft auf dem Prozessor (langsamer).</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>Pause (Leertaste)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>Wiedergabe (Leertaste)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>Beschädigtes Bild %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>Beschädigtes Bild %1 (%2 von %3 Slices)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>Verlorene Bilder: %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>Verlorenes Bild</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>Bildstatus: Grün ist in Ordnung, Orange ist beschädigt, Rot ist verloren, Grau ist nicht geprüft</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>Version %1 ist verfügbar</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Neuigkeiten</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Später</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Zuerst die Konvertierung anhalten</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>Eine Woche ausblenden</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter aktualisieren</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Neuigkeiten</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>Version %1 ist verfügbar</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>Sie haben Version %1. Downloadgröße: %2.</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Suche nach Updates…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Sie haben die neueste Version: %1.</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>Die Suche nach Updates ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>Der orvistudio-Server ist nicht erreichbar. Prüfen Sie die Internetverbindung.</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>Etwas ist schiefgegangen (%1).</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>Download: %1 von %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>Die heruntergeladene Datei wird geprüft…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>Adobe-Programme schließen</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>Schließen Sie Adobe Premiere Pro, Media Encoder und After Effects. Der Importer kann nicht ersetzt werden, solange sie geöffnet sind. Das Update wird fortgesetzt, sobald sie geschlossen sind.</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>Noch geöffnet: %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>Version %1 ist bereit zur Installation</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>Der Konverter wird geschlossen, aktualisiert sich und öffnet sich wieder.</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>Das System wird um die Erlaubnis bitten, Änderungen vorzunehmen.</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Zuerst die Konvertierung anhalten</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>Der Download wurde nicht abgeschlossen. Prüfen Sie die Internetverbindung und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>Die heruntergeladene Datei hat die Prüfung nicht bestanden und wurde gelöscht.</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>Laden Sie das Installationsprogramm stattdessen von %1 herunter.</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>Das System hat die Installation nicht zugelassen. Es wurde nichts geändert.</translation>
    </message>
</context>
</TS>
