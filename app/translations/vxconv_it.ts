<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>File non trovato: %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>Informazioni su orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Versione %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>Questo programma usa Qt %1 secondo la GNU Lesser General Public License versione 3. Puoi sostituire le librerie Qt nella cartella del programma con una tua build di Qt. «Note di terze parti» spiega come fare e dove ottenere il codice sorgente di Qt.</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>Contratto di licenza</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>Note di terze parti</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>Apri la cartella delle licenze</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Informazioni su Qt</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>Originale inglese</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>È disponibile la versione %1</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Hai la versione più recente: %1.</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>Controlla automaticamente gli aggiornamenti</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Controlla aggiornamenti…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Non è un clip .lirvo leggibile</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>Impossibile leggere l’archivio RAW</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Non è un clip .lirvo leggibile</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>Queste impostazioni non sono adatte a questa registrazione</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>La scheda grafica (GPU) ha avuto un errore</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>Impossibile creare il file di output</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Memoria insufficiente</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>Errore dell’encoder CineForm</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>Conversione annullata</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>Impossibile leggere la LUT %1</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>Spazio di archiviazione esaurito durante la conversione: il file è stato eliminato</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>Impossibile scrivere il file</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>Errore interno del convertitore</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>Errore dell’encoder video (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Annullato</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>Il convertitore si è bloccato</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>Il convertitore non è riuscito (codice %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>disattivata (output nella curva scelta)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Preset</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>Correzione della vignettatura</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>Bilanciamento del bianco</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>Correzione della distorsione dell’obiettivo</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Riduzione del rumore</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Esposizione</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>Curva</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>Salva come preset…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Elimina</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>Ripristina il look</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>Applica a tutti i clip</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>Correzione dei pixel caldi</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>Stabilizzazione giroscopica</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>Scegli .cube…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Come ripreso</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>Temperatura e tinta</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % è l’intensità normale</translation>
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
        <translation>il preset «%1»</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>Salva preset</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>Nome del preset</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>Non salvato: %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>Eliminare il preset «%1»?</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>Il file LUT per %1 non è stato trovato:
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>Il file LUT per %1 è cambiato da quando il look è stato salvato:
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>Usa il nuovo file</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>Disattiva la LUT</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>il clip «%1»</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>non leggibile</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>Dettagli: %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Riduzione del rumore</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>La scheda grafica ha avuto un errore e la riduzione del rumore funziona solo su di essa. Convertire senza riduzione del rumore?</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>È in corso la conversione di un clip. Interrompere e chiudere?</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Interrompi prima la conversione</translation>
    </message>
    <message>
        <source>original</source>
        <translation>originale</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps, come nel clip</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>Come nel clip</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>Altro…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>Frequenza costante: i fotogrammi persi vengono ripetuti; nei clip lunghi l’audio può andare fuori sincrono</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>Fotogrammi uno dopo l’altro, senza ripetizioni né vuoti: l’audio slitta di tanti fotogrammi quanti ne sono stati persi</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>I fotogrammi mantengono i tempi del sensore: un fotogramma perso prolunga il precedente, l’audio resta in sincrono</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1: file più piccoli, ideale per anteprime e bozze.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3: qualità massima, ideale per color grading spinto e VFX.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2: visivamente senza perdita, ideale per montaggio e color grading.</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>≈ %1 per questo clip.</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>Anteprima HDR, picco del monitor %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>Il monitor non è in modalità HDR: il segnale è mostrato così com’è</translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation>Curva: %1</translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation>LUT: %1</translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation>×%1 del tempo reale, durata %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>Come nell’archivio (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>Nessun audio nell’archivio</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>Con la riduzione del rumore il debayer è MHC o AHD</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>La riduzione del rumore richiede una scheda grafica con OpenGL 4.3</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>Disattivata per questo clip: nessun modello di rumore</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>Disattivata per questo clip: il fotogramma è troppo piccolo</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>La stabilizzazione richiede una scheda grafica con OpenGL 4.3</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>Ritaglio %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>Disattivata per questo clip: nessun dato giroscopico</translation>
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
        <translation>Non applicato: %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>Esistono già dei file: %1. Sostituirli?</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Converti</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Sostituisci</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>Salva con un indice</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>Salta questi</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>errore: nessun nome di output libero</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>in coda</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>Clip %1 di %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>conversione in corso</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>errore: il convertitore non si è avviato</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>Finito: %1 completati, %2 annullati, %3 non riusciti</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1: fotogramma %2 di %3, %4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>conversione %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>completato</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>annullato</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>errore: %1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>Completato: %1</translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>Apri…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>Trascina qui file .lirvo o cartelle</translation>
    </message>
    <message>
        <source>or</source>
        <translation>oppure</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>Rilascia per aggiungere</translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation>Video CineForm (MOV)</translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation>Video H.264 / HEVC (MOV)</translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation>Sequenza CinemaDNG</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10 bit</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8 bit</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8 bit</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10 bit</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10 bit</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>Economica</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Montaggio</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Massima</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>Senza perdita</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>Bitrate fisso</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Automatico</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>Ogni fotogramma (per il montaggio)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>Ogni secondo</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>Ogni 2 secondi</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Disattivato</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>Più morbido</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>Più nitido</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Come ripreso</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>Griglia della frequenza</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>Ignora i persi</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + riduzione del rumore cromatico</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>Bilineare</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>Nessun audio</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>Stessa cartella dell’originale</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>Cartella personalizzata</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>Scegli cartella…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>Sviluppo RAW</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Colore</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Output</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Formato</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Qualità</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>Sottocampionamento cromatico</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Dimensioni</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>Codec</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Profilo</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>Luminosità di picco</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>Bitrate</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>Fotogrammi chiave</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>B-frame</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>Encoder</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>Filtro di ridimensionamento</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>Frequenza fotogrammi</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>Tempi dei fotogrammi</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>Debayer</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Cartella</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>Converti tutto</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Apri cartella</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>Annulla tutto</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>Svuota la coda</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>Fotogramma precedente (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>Fotogramma successivo (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>Salva fotogramma come DNG</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Lingua</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Lingua di sistema</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aiuto</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Controlla aggiornamenti…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>Informazioni su orvistudio RAW Converter…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Informazioni su Qt</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>Apri la cartella dei log</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>L’anteprima non è disponibile su questo computer: %1. La conversione viene eseguita sul processore (più lenta).</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>Pausa (Spazio)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>Riproduci (Spazio)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>Fotogramma danneggiato %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>Fotogramma danneggiato %1 (%2 di %3 slice)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>Fotogrammi persi: %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>Fotogramma perso</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>Stato dei fotogrammi: verde è OK, arancione è danneggiato, rosso è perso, grigio è non controllato</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>È disponibile la versione %1</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Novità</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aggiorna</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Più tardi</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Interrompi prima la conversione</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>Nascondi per una settimana</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>Aggiorna orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Novità</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Riprova</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installa</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aggiorna</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Chiudi</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>È disponibile la versione %1</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>Hai la versione %1. Dimensione del download: %2.</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Controllo degli aggiornamenti…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Hai la versione più recente: %1.</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>Impossibile controllare gli aggiornamenti</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>Impossibile raggiungere il server orvistudio. Controlla la connessione a Internet.</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>Qualcosa è andato storto (%1).</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>Download: %1 di %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>Verifica del file scaricato…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>Chiudi i programmi Adobe</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>Chiudi Adobe Premiere Pro, Media Encoder e After Effects. L’importer non può essere sostituito mentre sono aperti. L’aggiornamento continuerà non appena saranno chiusi.</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>Ancora aperti: %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>La versione %1 è pronta per l’installazione</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>Il convertitore si chiuderà, si aggiornerà e si riaprirà.</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>Il sistema chiederà il permesso di apportare modifiche.</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Interrompi prima la conversione</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>Il download non è stato completato. Controlla la connessione a Internet e riprova.</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>Il file scaricato non ha superato la verifica ed è stato eliminato.</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>Scarica invece il programma di installazione da %1.</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>Il sistema non ha consentito l’installazione. Non è cambiato nulla.</translation>
    </message>
</context>
</TS>
