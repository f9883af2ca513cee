<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lv">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>Fails nav atrasts: %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>Par orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Versija %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>Šī programma izmanto Qt %1 saskaņā ar GNU Lesser General Public License 3. versiju. Qt bibliotēkas programmas mapē varat aizstāt ar savu Qt būvējumu. Sadaļā “Trešo pušu paziņojumi” paskaidrots, kā to izdarīt un kur iegūt Qt pirmkodu.</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>Licences līgums</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>Trešo pušu paziņojumi</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>Atvērt licenču mapi</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Par Qt</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>Angļu oriģināls</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>Pieejama versija %1</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Jums ir jaunākā versija: %1.</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>Automātiski pārbaudīt atjauninājumus</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Pārbaudīt atjauninājumus…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Nav nolasāms .lirvo klips</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>Neizdevās nolasīt RAW arhīvu</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Nav nolasāms .lirvo klips</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>Šie iestatījumi neder šim ierakstam</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>Grafiskās kartes (GPU) kļūme</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>Neizdevās izveidot izvades failu</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Nepietiek atmiņas</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>CineForm kodētāja kļūda</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>Konvertēšana atcelta</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>Nevar nolasīt LUT %1</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>Konvertēšanas laikā beidzās krātuves vieta — fails tika izdzēsts</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>Neizdevās ierakstīt failu</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>Konvertētāja iekšēja kļūda</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>Video kodētāja kļūda (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Atcelts</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>Konvertētājs avarēja</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>Konvertētājs neizdevās (kods %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>izslēgts (izvade izvēlētajā līknē)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Sagatave</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>Vinjetēšanas korekcija</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>Baltā balanss</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>Objektīva kropļojumu korekcija</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Trokšņu samazināšana</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Ekspozīcija</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>Līkne</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>Saglabāt kā sagatavi…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Dzēst</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>Atiestatīt izskatu</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>Lietot visiem klipiem</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>Karsto pikseļu korekcija</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>Žiroskopa stabilizācija</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>Izvēlēties .cube…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Kā uzņemts</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>Temperatūra un tonis</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % ir parastais stiprums</translation>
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
        <translation>sagatave “%1”</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>Saglabāt sagatavi</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>Sagataves nosaukums</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>Nav saglabāts: %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>Dzēst sagatavi “%1”?</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>LUT fails (%1) nav atrasts:
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>LUT fails (%1) ir mainījies kopš izskata saglabāšanas:
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>Izmantot jauno failu</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>Izslēgt LUT</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>klips “%1”</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>nav nolasāms</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>Sīkāk: %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Trokšņu samazināšana</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>Grafiskajai kartei radās kļūme, un trokšņu samazināšana darbojas tikai uz tās. Konvertēt bez trokšņu samazināšanas?</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>Notiek klipa konvertēšana. Apturēt un aizvērt?</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Vispirms apturiet konvertēšanu</translation>
    </message>
    <message>
        <source>original</source>
        <translation>oriģināls</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps, kā klipā</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>Kā klipā</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>Cits…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>Vienmērīgs kadru ātrums: izkritušie kadri tiek atkārtoti; garos klipos skaņa var nobīdīties</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>Kadri cits pēc cita, bez atkārtojumiem vai robiem: skaņa nobīdās par izkritušo kadru skaitu</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>Kadri saglabā sensora laiku: izkritis kadrs pagarina iepriekšējo, skaņa paliek sinhrona</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1: mazākais faila izmērs, ideāli priekšskatījumiem un melnrakstiem.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3: augstākā kvalitāte, ideāli intensīvai krāsu korekcijai un VFX.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2: vizuāli bez zudumiem, ideāli montāžai un krāsu korekcijai.</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>≈ %1 šim klipam.</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>HDR priekšskatījums, monitora maksimums %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>Monitors nav HDR režīmā: signāls tiek rādīts, kāds tas ir</translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation>Līkne: %1</translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation>LUT: %1</translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation>×%1 no reālā laika, ilgums %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>Kā arhīvā (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>Arhīvā nav skaņas</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>Ar trokšņu samazināšanu debayer ir MHC vai AHD</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>Trokšņu samazināšanai vajag grafisko karti ar OpenGL 4.3</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>Šim klipam izslēgts: nav trokšņu modeļa</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>Šim klipam izslēgts: kadrs ir par mazu</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>Stabilizācijai vajag grafisko karti ar OpenGL 4.3</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>Apgriešana %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>Šim klipam izslēgts: nav žiroskopa datu</translation>
    </message>
    <message>
        <source>%1 K</source>
        <translation>%1 K</translation>
    </message>
    <message>
        <source>Look</source>
        <translation>Izskats</translation>
    </message>
    <message>
        <source>Not applied: %1</source>
        <translation>Nav piemērots: %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>Faili jau pastāv: %1. Aizstāt tos?</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Konvertēt</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Aizstāt</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>Saglabāt ar indeksu</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>Izlaist šos</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>kļūda: nav brīva izvades nosaukuma</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>rindā</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>Klips %1 no %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>konvertē</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>kļūda: konvertētājs nepalaidās</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>Pabeigts: %1 izdevās, %2 atcelti, %3 neizdevās</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1: kadrs %2 no %3, %4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>konvertē %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>gatavs</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>atcelts</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>kļūda: %1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>Gatavs: %1</translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>Atvērt…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>Velciet šeit .lirvo failus vai mapes</translation>
    </message>
    <message>
        <source>or</source>
        <translation>vai</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>Atlaidiet, lai pievienotu</translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation>CineForm video (MOV)</translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation>H.264 / HEVC video (MOV)</translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation>CinemaDNG secība</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10 biti</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8 biti</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8 biti</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10 biti</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10 biti</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>Ekonomiska</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Montāžai</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Maksimāla</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>Bez zudumiem</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>Fiksēts bitu ātrums</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Automātiski</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>Katrs kadrs (montāžai)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>Katru sekundi</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>Ik pēc 2 sekundēm</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Izslēgts</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>Mīkstāks</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>Asāks</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Kā uzņemts</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>Kadru ātruma režģis</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>Ignorēt izkritušos</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + krāsu trokšņu samazināšana</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>Bilineārs</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>Bez skaņas</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>Tā pati mape, kur avots</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>Sava mape</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>Izvēlēties mapi…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>RAW attīstīšana</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Krāsa</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Izvade</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Formāts</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Kvalitāte</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>Hromas apakšizlase</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Izmērs</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>Kodeks</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Profils</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>Maksimālais spilgtums</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>Bitu ātrums</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>Atslēgkadri</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>B kadri</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>Kodētājs</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>Samazināšanas filtrs</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>Kadru ātrums</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>Kadru laiks</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>Debayer</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>Skaņa</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Mape</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>Konvertēt visu</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Atvērt mapi</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Atcelt</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>Atcelt visu</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>Notīrīt rindu</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>Iepriekšējais kadrs (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>Nākamais kadrs (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>Saglabāt kadru kā DNG</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Valoda</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Sistēmas valoda</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Palīdzība</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Pārbaudīt atjauninājumus…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>Par orvistudio RAW Converter…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Par Qt</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>Atvērt žurnālu mapi</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>Priekšskatījums šajā datorā nav pieejams: %1. Konvertēšana notiek procesorā (lēnāk).</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>Pauze (atstarpe)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>Atskaņot (atstarpe)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>Bojāts kadrs %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>Bojāts kadrs %1 (%2 no %3 šķēlēm)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>Izkrituši kadri: %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>Izkritis kadrs</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>Kadru statuss: zaļš — kārtībā, oranžs — bojāts, sarkans — izkritis, pelēks — nav pārbaudīts</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>Pieejama versija %1</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Jaunumi</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Atjaunināt</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Vēlāk</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Vispirms apturiet konvertēšanu</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>Paslēpt uz nedēļu</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>Atjaunināt orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Jaunumi</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Mēģināt vēlreiz</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Instalēt</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Atjaunināt</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Atcelt</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Aizvērt</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>Pieejama versija %1</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>Jums ir versija %1. Lejupielādes lielums: %2.</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Pārbauda atjauninājumus…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Jums ir jaunākā versija: %1.</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>Neizdevās pārbaudīt atjauninājumus</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>Neizdevās sasniegt orvistudio serveri. Pārbaudiet interneta savienojumu.</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>Kaut kas nogāja greizi (%1).</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>Lejupielādē: %1 no %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>Pārbauda lejupielādēto failu…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>Aizveriet Adobe programmas</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>Aizveriet Adobe Premiere Pro, Media Encoder un After Effects. Importētāju nevar aizstāt, kamēr tās ir atvērtas. Atjaunināšana turpināsies, tiklīdz tās būs aizvērtas.</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>Joprojām atvērtas: %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>Versija %1 ir gatava instalēšanai</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>Konvertētājs aizvērsies, atjauninās sevi un atvērsies no jauna.</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>Sistēma lūgs atļauju veikt izmaiņas.</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Vispirms apturiet konvertēšanu</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>Lejupielāde netika pabeigta. Pārbaudiet interneta savienojumu un mēģiniet vēlreiz.</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>Lejupielādētais fails neizturēja pārbaudi un tika izdzēsts.</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>Tā vietā lejupielādējiet instalētāju no %1.</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>Sistēma neatļāva instalēšanu. Nekas nav mainīts.</translation>
    </message>
</context>
</TS>
