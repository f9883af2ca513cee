<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>No se encontró el archivo: %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>Acerca de orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Versión %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>Este programa usa Qt %1 bajo la GNU Lesser General Public License versión 3. Puede sustituir las bibliotecas de Qt de la carpeta del programa por su propia compilación de Qt. «Avisos de terceros» explica cómo hacerlo y dónde obtener el código fuente de Qt.</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>Contrato de licencia</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>Avisos de terceros</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>Abrir la carpeta de licencias</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Acerca de Qt</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>Original en inglés</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>La versión %1 está disponible</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Tiene la versión más reciente: %1.</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>Buscar actualizaciones automáticamente</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Buscar actualizaciones…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>No es un clip .lirvo legible</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>No se pudo leer el archivo RAW</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>No es un clip .lirvo legible</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>Estos ajustes no sirven para esta grabación</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>Falló la tarjeta gráfica (GPU)</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>No se pudo crear el archivo de salida</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>No hay suficiente memoria</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>Error del codificador CineForm</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>Conversión cancelada</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>No se puede leer la LUT %1</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>Se agotó el almacenamiento durante la conversión: se eliminó el archivo</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>No se pudo escribir el archivo</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>Error interno del conversor</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>Error del codificador de vídeo (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Cancelado</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>El conversor se bloqueó</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>El conversor falló (código %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>desactivada (salida en la curva elegida)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Ajuste preestablecido</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>Corrección de viñeteo</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>Balance de blancos</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>Corrección de la distorsión del objetivo</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Reducción de ruido</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposición</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>Curva</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>Guardar como ajuste preestablecido…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>Restablecer el look</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>Aplicar a todos los clips</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>Corrección de píxeles calientes</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>Estabilización por giroscopio</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>Elegir .cube…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Como se grabó</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>Temperatura y matiz</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % es la intensidad normal</translation>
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
        <translation>el ajuste preestablecido «%1»</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>Guardar ajuste preestablecido</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>Nombre del ajuste preestablecido</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>No se guardó: %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>¿Eliminar el ajuste preestablecido «%1»?</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>No se encuentra el archivo LUT para %1:
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>El archivo LUT para %1 ha cambiado desde que se guardó el look:
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>Usar el archivo nuevo</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>Desactivar la LUT</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>el clip «%1»</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>no legible</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>Detalles: %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Reducción de ruido</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>La tarjeta gráfica falló, y la reducción de ruido solo funciona en ella. ¿Convertir sin reducción de ruido?</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>Se está convirtiendo un clip. ¿Detener y cerrar?</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Detenga primero la conversión</translation>
    </message>
    <message>
        <source>original</source>
        <translation>original</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps, como en el clip</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>Como en el clip</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>Otra…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>Velocidad de fotogramas uniforme: los fotogramas perdidos se repiten; en clips largos el sonido puede desfasarse</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>Fotogramas seguidos, sin repeticiones ni huecos: el sonido se desfasa tantos fotogramas como se perdieron</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>Los fotogramas conservan la temporización del sensor: un fotograma perdido alarga el anterior y el sonido sigue sincronizado</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1: el menor tamaño de archivo, ideal para previsualizaciones y borradores.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3: la máxima calidad, ideal para etalonaje intenso y VFX.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2: visualmente sin pérdidas, ideal para edición y etalonaje.</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>≈ %1 para este clip.</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>Vista previa HDR, pico del monitor %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>El monitor no está en modo HDR: la señal se muestra tal cual</translation>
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
        <translation>×%1 del tiempo real, duración %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>Como en el archivo (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>No hay sonido en el archivo</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>Con reducción de ruido, el debayer es MHC o AHD</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>La reducción de ruido necesita una tarjeta gráfica con OpenGL 4.3</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>Desactivada para este clip: no hay modelo de ruido</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>Desactivada para este clip: el fotograma es demasiado pequeño</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>La estabilización necesita una tarjeta gráfica con OpenGL 4.3</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>Recorte %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>Desactivada para este clip: no hay datos del giroscopio</translation>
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
        <translation>No se aplicó: %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>Ya existen archivos: %1. ¿Reemplazarlos?</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Convertir</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Reemplazar</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>Guardar con un índice</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>Omitir estos</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>error: no hay ningún nombre de salida libre</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>en cola</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>Clip %1 de %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>convirtiendo</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>error: el conversor no se inició</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>Terminado: %1 hechos, %2 cancelados, %3 con error</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1: fotograma %2 de %3, %4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>convirtiendo %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>hecho</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>cancelado</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>error: %1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>Hecho: %1</translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>Abrir…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>Suelte aquí archivos .lirvo o carpetas</translation>
    </message>
    <message>
        <source>or</source>
        <translation>o</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>Suelte para añadir</translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation>Vídeo CineForm (MOV)</translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation>Vídeo H.264 / HEVC (MOV)</translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation>Secuencia CinemaDNG</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10 bits</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8 bits</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8 bits</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10 bits</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10 bits</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>Económica</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Edición</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Máxima</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>Sin pérdidas</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>Tasa de bits fija</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Automático</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>Cada fotograma (para edición)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>Cada segundo</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>Cada 2 segundos</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Desactivado</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>Más suave</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>Más nítido</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Como se grabó</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>Cuadrícula de velocidad</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>Ignorar perdidos</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + reducción de ruido de color</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>Bilineal</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>Sin sonido</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>Misma carpeta que el origen</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>Carpeta personalizada</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>Elegir carpeta…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>Revelar RAW</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Color</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Salida</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Formato</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Calidad</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>Submuestreo de croma</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Tamaño</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>Códec</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Perfil</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>Brillo máximo</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>Tasa de bits</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>Fotogramas clave</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>Fotogramas B</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>Codificador</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>Filtro de reducción</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>Velocidad de fotogramas</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>Temporización de fotogramas</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>Debayer</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>Sonido</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Carpeta</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>Convertir todo</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Abrir carpeta</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>Cancelar todo</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>Vaciar la cola</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>Fotograma anterior (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>Fotograma siguiente (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>Guardar fotograma como DNG</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Idioma del sistema</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Ayuda</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Buscar actualizaciones…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>Acerca de orvistudio RAW Converter…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Acerca de Qt</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>Abrir la carpeta de registros</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>La vista previa no está disponible en este equipo: %1. La conversión se ejecuta en el procesador (más lenta).</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>Pausa (Espacio)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>Reproducir (Espacio)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>Fotograma dañado %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>Fotograma dañado %1 (%2 de %3 franjas)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>Fotogramas perdidos: %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>Fotograma perdido</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>Estado de los fotogramas: verde es correcto, naranja es dañado, rojo es perdido, gris es sin comprobar</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>La versión %1 está disponible</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Novedades</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Actualizar</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Más tarde</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Detenga primero la conversión</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>Ocultar durante una semana</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>Actualizar orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Novedades</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Reintentar</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Instalar</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Actualizar</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>La versión %1 está disponible</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>Tiene la versión %1. Tamaño de la descarga: %2.</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Buscando actualizaciones…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Tiene la versión más reciente: %1.</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>No se pudieron buscar actualizaciones</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>No se pudo conectar con el servidor de orvistudio. Compruebe la conexión a Internet.</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>Algo salió mal (%1).</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>Descargando: %1 de %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>Comprobando el archivo descargado…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>Cierre los programas de Adobe</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>Cierre Adobe Premiere Pro, Media Encoder y After Effects. El importador no se puede sustituir mientras estén abiertos. La actualización continuará en cuanto se cierren.</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>Aún abiertos: %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>La versión %1 está lista para instalarse</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>El conversor se cerrará, se actualizará y se volverá a abrir.</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>El sistema pedirá permiso para realizar cambios.</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Detenga primero la conversión</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>La descarga no terminó. Compruebe la conexión a Internet y vuelva a intentarlo.</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>El archivo descargado no superó la comprobación y se eliminó.</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>En su lugar, descargue el instalador desde %1.</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>El sistema no permitió la instalación. No ha cambiado nada.</translation>
    </message>
</context>
</TS>
