<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="uk">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>Файл не знайдено: %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>Про orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Версія %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>Ця програма використовує Qt %1 на умовах GNU Lesser General Public License версії 3. Ви можете замінити бібліотеки Qt у теці програми власною збіркою Qt. У розділі «Повідомлення про сторонні компоненти» пояснено, як це зробити і де отримати вихідний код Qt.</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>Ліцензійна угода</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>Повідомлення про сторонні компоненти</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>Відкрити теку з ліцензіями</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Про Qt</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>Англійський оригінал</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>Доступна версія %1</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>У вас остання версія: %1.</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>Перевіряти оновлення автоматично</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Перевірити оновлення…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Не читабельний кліп .lirvo</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>Не вдалося прочитати RAW-архів</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Не читабельний кліп .lirvo</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>Ці налаштування не підходять для цього запису</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>Збій відеокарти (GPU)</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>Не вдалося створити вихідний файл</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Недостатньо пам’яті</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>Помилка кодувальника CineForm</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>Конвертацію скасовано</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>Не вдається прочитати LUT %1</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>Під час конвертації закінчилося місце — файл видалено</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>Не вдалося записати файл</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>Внутрішня помилка конвертера</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>Помилка відеокодувальника (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Скасовано</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>Конвертер аварійно завершився</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>Помилка конвертера (код %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>вимк. (вивід у вибраній кривій)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Пресет</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>Корекція віньєтування</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>Баланс білого</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>Корекція дисторсії об’єктива</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Шумозаглушення</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Експозиція</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>Крива</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>Зберегти як пресет…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Видалити</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>Скинути look</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>Застосувати до всіх кліпів</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>Корекція гарячих пікселів</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>Стабілізація за гіроскопом</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>Вибрати .cube…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Як під час зйомки</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>Температура й відтінок</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % — звичайна сила</translation>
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
        <translation>пресет «%1»</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>Зберегти пресет</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>Назва пресета</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>Не збережено: %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>Видалити пресет «%1»?</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>Файл LUT (%1) не знайдено:
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>Файл LUT (%1) змінився після збереження look:
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>Використати новий файл</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>Вимкнути LUT</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>кліп «%1»</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>не читається</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>Подробиці: %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Шумозаглушення</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>Стався збій відеокарти, а шумозаглушення працює лише на ній. Конвертувати без шумозаглушення?</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>Триває конвертація кліпу. Зупинити й закрити?</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Спершу зупиніть конвертацію</translation>
    </message>
    <message>
        <source>original</source>
        <translation>початковий</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps, як у кліпі</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>Як у кліпі</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>Інша…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>Рівномірна частота кадрів: пропущені кадри повторюються; на довгих кліпах звук може зміщуватися</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>Кадри поспіль, без повторів і пропусків: звук зміщується на кількість пропущених кадрів</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>Кадри зберігають таймінг сенсора: пропущений кадр подовжує попередній, звук лишається синхронним</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1: найменший розмір файлу, ідеально для попереднього перегляду й чернеток.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3: найвища якість, ідеально для складної кольорокорекції та VFX.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2: візуально без втрат, ідеально для монтажу й кольорокорекції.</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>≈ %1 для цього кліпу.</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>HDR-перегляд, пікова яскравість монітора %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>Монітор не в режимі HDR: сигнал показано як є</translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation>Крива: %1</translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation>LUT: %1</translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation>×%1 від реального часу, тривалість %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>Як в архіві (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>В архіві немає звуку</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>Із шумозаглушенням дебаєр — MHC або AHD</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>Для шумозаглушення потрібна відеокарта з OpenGL 4.3</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>Вимкнено для цього кліпу: немає моделі шуму</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>Вимкнено для цього кліпу: кадр замалий</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>Для стабілізації потрібна відеокарта з OpenGL 4.3</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>Кадрування %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>Вимкнено для цього кліпу: немає даних гіроскопа</translation>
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
        <translation>Не застосовано: %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>Файли вже існують: %1. Замінити їх?</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Конвертувати</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Замінити</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>Зберегти з номером</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>Пропустити їх</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>помилка: немає вільної назви файлу</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>у черзі</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>Кліп %1 з %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>конвертується</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>помилка: конвертер не запустився</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>Завершено: %1 виконано, %2 скасовано, %3 з помилкою</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1: кадр %2 з %3, %4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>конвертується %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>готово</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>скасовано</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>помилка: %1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>Готово: %1</translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>Відкрити…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>Перетягніть сюди файли .lirvo або теки</translation>
    </message>
    <message>
        <source>or</source>
        <translation>або</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>Відпустіть, щоб додати</translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation>Відео CineForm (MOV)</translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation>Відео H.264 / HEVC (MOV)</translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation>Послідовність CinemaDNG</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10 біт</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8 біт</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8 біт</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10 біт</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10 біт</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>Економна</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Для монтажу</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Максимальна</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>Без втрат</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>Сталий бітрейт</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Авто</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>Кожен кадр (для монтажу)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>Щосекунди</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>Кожні 2 секунди</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Вимк.</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>М’якше</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>Різкіше</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Як під час зйомки</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>Сітка частоти кадрів</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>Ігнорувати пропуски</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + заглушення кольорового шуму</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>Білінійний</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>Без звуку</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>Та сама тека, що й у джерела</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>Власна тека</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>Вибрати теку…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>Проявлення RAW</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Колір</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Вивід</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Формат</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Якість</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>Субдискретизація кольоровості</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Розмір</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>Кодек</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Профіль</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>Пікова яскравість</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>Бітрейт</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>Ключові кадри</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>B-кадри</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>Кодувальник</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>Фільтр зменшення</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>Частота кадрів</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>Таймінг кадрів</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>Дебаєр</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>Звук</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Тека</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>Конвертувати все</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Відкрити теку</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>Скасувати все</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>Очистити чергу</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>Попередній кадр (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>Наступний кадр (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>Зберегти кадр як DNG</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Мова</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Мова системи</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Довідка</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Перевірити оновлення…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>Про orvistudio RAW Converter…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Про Qt</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>Відкрити теку журналів</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>Перегляд недоступний на цьому комп’ютері: %1. Конвертація виконується на процесорі (повільніше).</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>Пауза (Пробіл)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>Відтворити (Пробіл)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>Пошкоджений кадр %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>Пошкоджений кадр %1 (%2 з %3 слайсів)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>Пропущено кадрів: %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>Пропущений кадр</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>Стан кадрів: зелений — гаразд, помаранчевий — пошкоджений, червоний — пропущений, сірий — не перевірений</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>Доступна версія %1</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Що нового</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Оновити</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Пізніше</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Спершу зупиніть конвертацію</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>Приховати на тиждень</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>Оновлення orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Що нового</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Повторити</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Установити</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Оновити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрити</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>Доступна версія %1</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>У вас версія %1. Розмір завантаження: %2.</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Перевірка оновлень…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>У вас остання версія: %1.</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>Не вдалося перевірити оновлення</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>Не вдалося зв’язатися із сервером orvistudio. Перевірте підключення до інтернету.</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>Щось пішло не так (%1).</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>Завантаження: %1 з %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>Перевірка завантаженого файлу…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>Закрийте програми Adobe</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>Закрийте Adobe Premiere Pro, Media Encoder і After Effects. Імпортер не можна замінити, поки вони відкриті. Оновлення продовжиться, щойно їх буде закрито.</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>Ще відкриті: %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>Версія %1 готова до встановлення</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>Конвертер закриється, оновиться й відкриється знову.</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>Система попросить дозволу на внесення змін.</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Спершу зупиніть конвертацію</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>Завантаження не завершилося. Перевірте підключення до інтернету й спробуйте ще раз.</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>Завантажений файл не пройшов перевірку і його видалено.</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>Натомість завантажте інсталятор з %1.</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>Система не дозволила встановлення. Нічого не змінилося.</translation>
    </message>
</context>
</TS>
