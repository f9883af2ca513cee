<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>Arquivo não encontrado: %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>Sobre o orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Versão %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>Este programa usa o Qt %1 sob a GNU Lesser General Public License versão 3. Você pode substituir as bibliotecas do Qt na pasta do programa pela sua própria compilação do Qt. “Avisos de terceiros” explica como fazer isso e onde obter o código-fonte do Qt.</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>Contrato de licença</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>Avisos de terceiros</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>Abrir a pasta de licenças</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Sobre o Qt</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>Original em inglês</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>A versão %1 está disponível</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Você tem a versão mais recente: %1.</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>Procurar atualizações automaticamente</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Procurar atualizações…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Não é um clipe .lirvo legível</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>Não foi possível ler o arquivo RAW</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Não é um clipe .lirvo legível</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>Estas configurações não servem para esta gravação</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>A placa de vídeo (GPU) falhou</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>Não foi possível criar o arquivo de saída</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Memória insuficiente</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>Erro do codificador CineForm</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>Conversão cancelada</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>Não é possível ler a LUT %1</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>O armazenamento acabou durante a conversão — o arquivo foi excluído</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>Não foi possível gravar o arquivo</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>Erro interno do conversor</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>Erro do codificador de vídeo (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Cancelado</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>O conversor travou</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>O conversor falhou (código %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>desligada (saída na curva escolhida)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Predefinição</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>Correção de vinheta</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>Balanço de branco</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>Correção da distorção da lente</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Redução de ruído</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposição</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>Curva</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>Salvar como predefinição…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Excluir</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>Redefinir o look</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>Aplicar a todos os clipes</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>Correção de pixels quentes</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>Estabilização por giroscópio</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>Escolher .cube…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Como gravado</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>Temperatura e matiz</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % é a intensidade normal</translation>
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
        <translation>a predefinição “%1”</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>Salvar predefinição</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>Nome da predefinição</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>Não salvo: %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>Excluir a predefinição “%1”?</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>O arquivo LUT para %1 não foi encontrado:
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>O arquivo LUT para %1 mudou desde que o look foi salvo:
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>Usar o novo arquivo</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>Desligar a LUT</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>o clipe “%1”</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>ilegível</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>Detalhes: %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Redução de ruído</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>A placa de vídeo falhou, e a redução de ruído só funciona nela. Converter sem redução de ruído?</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>Um clipe está sendo convertido. Parar e fechar?</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Pare a conversão primeiro</translation>
    </message>
    <message>
        <source>original</source>
        <translation>original</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps, como no clipe</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>Como no clipe</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>Outra…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>Taxa de quadros uniforme: quadros perdidos são repetidos; em clipes longos o som pode se desalinhar</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>Quadros em sequência, sem repetições nem lacunas: o som se desalinha pelos quadros perdidos</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>Os quadros mantêm o tempo do sensor: um quadro perdido prolonga o anterior, o som fica sincronizado</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1: menor tamanho de arquivo, ideal para prévias e rascunhos.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3: qualidade máxima, ideal para correção de cor intensa e VFX.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2: visualmente sem perdas, ideal para edição e correção de cor.</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>≈ %1 para este clipe.</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>Prévia HDR, pico do monitor %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>O monitor não está no modo HDR: o sinal é mostrado como está</translation>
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
        <translation>×%1 do tempo real, duração %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>Como no arquivo (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>Sem som no arquivo</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>Com redução de ruído, o debayer é MHC ou AHD</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>A redução de ruído exige uma placa de vídeo com OpenGL 4.3</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>Desligada para este clipe: sem modelo de ruído</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>Desligada para este clipe: o quadro é pequeno demais</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>A estabilização exige uma placa de vídeo com OpenGL 4.3</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>Corte %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>Desligada para este clipe: sem dados do giroscópio</translation>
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
        <translation>Não aplicado: %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>Já existem arquivos: %1. Substituí-los?</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Converter</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Substituir</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>Salvar com um índice</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>Ignorar estes</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>erro: nenhum nome de saída livre</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>na fila</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>Clipe %1 de %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>convertendo</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>erro: o conversor não iniciou</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>Concluído: %1 feitos, %2 cancelados, %3 com falha</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1: quadro %2 de %3, %4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>convertendo %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>concluído</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>cancelado</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>erro: %1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>Concluído: %1</translation>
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
        <translation>Solte arquivos .lirvo ou pastas aqui</translation>
    </message>
    <message>
        <source>or</source>
        <translation>ou</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>Solte para adicionar</translation>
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
        <translation>Sequência CinemaDNG</translation>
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
        <translation>Econômica</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Edição</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Máxima</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>Sem perdas</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>Taxa de bits fixa</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Automático</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>Todo quadro (para edição)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>A cada segundo</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>A cada 2 segundos</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Desligado</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>Mais suave</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>Mais nítido</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Como gravado</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>Grade da taxa de quadros</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>Ignorar perdidos</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + redução de ruído de cor</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>Bilinear</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>Sem som</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>Mesma pasta da origem</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>Pasta personalizada</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>Escolher pasta…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>Revelar RAW</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Cor</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Saída</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Formato</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Qualidade</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>Subamostragem de croma</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Tamanho</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>Codec</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Perfil</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>Brilho de pico</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>Taxa de bits</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>Quadros-chave</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>Quadros B</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>Codificador</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>Filtro de redução</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>Taxa de quadros</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>Tempo dos quadros</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>Debayer</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>Som</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Pasta</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>Converter tudo</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Abrir pasta</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>Cancelar tudo</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>Limpar a fila</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>Quadro anterior (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>Próximo quadro (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>Salvar quadro como DNG</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Idioma do sistema</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Ajuda</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Procurar atualizações…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>Sobre o orvistudio RAW Converter…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Sobre o Qt</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>Abrir a pasta de logs</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>A prévia não está disponível neste computador: %1. A conversão é feita no processador (mais lenta).</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>Pausar (Espaço)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>Reproduzir (Espaço)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>Quadro danificado %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>Quadro danificado %1 (%2 de %3 fatias)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>Quadros perdidos: %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>Quadro perdido</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>Estado dos quadros: verde está OK, laranja está danificado, vermelho foi perdido, cinza não foi verificado</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>A versão %1 está disponível</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Novidades</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Atualizar</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Mais tarde</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Pare a conversão primeiro</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>Ocultar por uma semana</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>Atualizar o orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Novidades</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Tentar novamente</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Instalar</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Atualizar</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fechar</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>A versão %1 está disponível</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>Você tem a versão %1. Tamanho do download: %2.</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Procurando atualizações…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Você tem a versão mais recente: %1.</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>Não foi possível procurar atualizações</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>Não foi possível acessar o servidor da orvistudio. Verifique a conexão com a internet.</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>Algo deu errado (%1).</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>Baixando: %1 de %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>Verificando o arquivo baixado…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>Feche os programas da Adobe</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>Feche o Adobe Premiere Pro, o Media Encoder e o After Effects. O importador não pode ser substituído enquanto eles estiverem abertos. A atualização continuará assim que forem fechados.</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>Ainda abertos: %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>A versão %1 está pronta para instalar</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>O conversor será fechado, se atualizará e abrirá novamente.</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>O sistema pedirá permissão para fazer alterações.</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Pare a conversão primeiro</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>O download não terminou. Verifique a conexão com a internet e tente novamente.</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>O arquivo baixado não passou na verificação e foi excluído.</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>Em vez disso, baixe o instalador em %1.</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>O sistema não permitiu a instalação. Nada foi alterado.</translation>
    </message>
</context>
</TS>
