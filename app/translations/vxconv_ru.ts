<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>Файл не найден: %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>О программе orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Версия %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>Эта программа использует Qt %1 на условиях GNU Lesser General Public License версии 3. Вы можете заменить библиотеки Qt в папке программы собственной сборкой Qt. В разделе «Уведомления о стороннем ПО» описано, как это сделать и где получить исходный код Qt.</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>Лицензионное соглашение</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>Уведомления о стороннем ПО</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>Открыть папку с лицензиями</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>О Qt</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>Английский оригинал</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>Доступна версия %1</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>У вас последняя версия: %1.</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>Проверять обновления автоматически</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Проверить обновления…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Не читаемый клип .lirvo</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>Не удалось прочитать RAW-архив</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Не читаемый клип .lirvo</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>Эти настройки не подходят для этой записи</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>Сбой видеокарты (GPU)</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>Не удалось создать выходной файл</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Недостаточно памяти</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>Ошибка кодировщика CineForm</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>Конвертация отменена</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>Не удаётся прочитать LUT %1</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>Во время конвертации закончилось место — файл удалён</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>Не удалось записать файл</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>Внутренняя ошибка конвертера</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>Ошибка видеокодировщика (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Отменено</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>Конвертер аварийно завершился</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>Ошибка конвертера (код %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>выкл. (вывод в выбранной кривой)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Пресет</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>Коррекция виньетирования</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>Баланс белого</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>Коррекция дисторсии объектива</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Шумоподавление</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Экспозиция</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>Кривая</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>Сохранить как пресет…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>Сбросить look</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>Применить ко всем клипам</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>Коррекция горячих пикселей</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>Стабилизация по гироскопу</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>Выбрать .cube…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Как при съёмке</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>Температура и оттенок</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % — обычная сила</translation>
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
        <translation>Сохранить пресет</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>Имя пресета</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>Не сохранено: %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>Удалить пресет «%1»?</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>Файл LUT (%1) не найден:
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>Файл LUT (%1) изменился после сохранения look:
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>Использовать новый файл</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>Выключить LUT</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>клип «%1»</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>не читается</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>Подробности: %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Шумоподавление</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>Произошёл сбой видеокарты, а шумоподавление работает только на ней. Конвертировать без шумоподавления?</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>Идёт конвертация клипа. Остановить и закрыть?</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Сначала остановите конвертацию</translation>
    </message>
    <message>
        <source>original</source>
        <translation>исходный</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps, как в клипе</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>Как в клипе</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>Другая…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>Равномерная частота кадров: пропущенные кадры повторяются; на длинных клипах звук может уходить</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>Кадры подряд, без повторов и пропусков: звук смещается на число пропущенных кадров</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>Кадры сохраняют тайминг сенсора: пропущенный кадр удлиняет предыдущий, звук остаётся синхронным</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1: наименьший размер файла, идеально для превью и черновиков.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3: наивысшее качество, идеально для сложной цветокоррекции и VFX.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2: визуально без потерь, идеально для монтажа и цветокоррекции.</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>≈ %1 для этого клипа.</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>HDR-просмотр, пиковая яркость монитора %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>Монитор не в режиме HDR: сигнал показывается как есть</translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation>Кривая: %1</translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation>LUT: %1</translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation>×%1 от реального времени, длительность %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>Как в архиве (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>В архиве нет звука</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>С шумоподавлением дебайер — MHC или AHD</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>Для шумоподавления нужна видеокарта с OpenGL 4.3</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>Выключено для этого клипа: нет модели шума</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>Выключено для этого клипа: кадр слишком мал</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>Для стабилизации нужна видеокарта с OpenGL 4.3</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>Кадрирование %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>Выключено для этого клипа: нет данных гироскопа</translation>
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
        <translation>Не применено: %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>Файлы уже существуют: %1. Заменить их?</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Конвертировать</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Заменить</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>Сохранить с номером</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>Пропустить их</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>ошибка: нет свободного имени файла</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>в очереди</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>Клип %1 из %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>конвертируется</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>ошибка: конвертер не запустился</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>Готово: %1 выполнено, %2 отменено, %3 с ошибкой</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1: кадр %2 из %3, %4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>конвертируется %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>готово</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>отменено</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>ошибка: %1</translation>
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
        <translation>Открыть…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>Перетащите сюда файлы .lirvo или папки</translation>
    </message>
    <message>
        <source>or</source>
        <translation>или</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>Отпустите, чтобы добавить</translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation>Видео CineForm (MOV)</translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation>Видео H.264 / HEVC (MOV)</translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation>Последовательность CinemaDNG</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10 бит</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8 бит</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8 бит</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10 бит</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10 бит</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>Экономное</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Для монтажа</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Максимальное</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>Без потерь</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>Постоянный битрейт</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Авто</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>Каждый кадр (для монтажа)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>Каждую секунду</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>Каждые 2 секунды</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Выкл.</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>Мягче</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>Резче</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Как при съёмке</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>Сетка частоты кадров</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>Не учитывать пропуски</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + подавление цветового шума</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>Билинейный</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>Без звука</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>Та же папка, что и у исходника</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>Своя папка</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>Выбрать папку…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>Проявка RAW</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Цвет</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Вывод</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Формат</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Качество</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>Субдискретизация цветности</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Размер</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>Кодек</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Профиль</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>Пиковая яркость</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>Битрейт</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>Ключевые кадры</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>B-кадры</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>Кодировщик</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>Фильтр уменьшения</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>Частота кадров</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>Тайминг кадров</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>Дебайер</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>Звук</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Папка</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>Конвертировать все</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Открыть папку</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>Отменить все</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>Очистить очередь</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>Предыдущий кадр (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>Следующий кадр (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>Сохранить кадр как DNG</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Язык системы</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Проверить обновления…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>О программе orvistudio RAW Converter…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>О Qt</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>Открыть папку журналов</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>Просмотр недоступен на этом компьютере: %1. Конвертация идёт на процессоре (медленнее).</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>Пауза (Пробел)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>Воспроизвести (Пробел)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>Повреждённый кадр %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>Повреждённый кадр %1 (%2 из %3 слайсов)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>Пропущено кадров: %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>Пропущенный кадр</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>Состояние кадров: зелёный — в порядке, оранжевый — повреждён, красный — пропущен, серый — не проверен</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>Доступна версия %1</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Что нового</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Обновить</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Позже</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Сначала остановите конвертацию</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>Скрыть на неделю</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>Обновление orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Что нового</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Установить</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Обновить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>Доступна версия %1</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>У вас версия %1. Размер загрузки: %2.</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Проверка обновлений…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>У вас последняя версия: %1.</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>Не удалось проверить обновления</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>Не удалось связаться с сервером orvistudio. Проверьте подключение к интернету.</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>Что-то пошло не так (%1).</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>Загрузка: %1 из %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>Проверка загруженного файла…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>Закройте программы Adobe</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>Закройте Adobe Premiere Pro, Media Encoder и After Effects. Импортер нельзя заменить, пока они открыты. Обновление продолжится, как только они будут закрыты.</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>Ещё открыты: %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>Версия %1 готова к установке</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>Конвертер закроется, обновится и откроется снова.</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>Система запросит разрешение на внесение изменений.</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Сначала остановите конвертацию</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>Загрузка не завершилась. Проверьте подключение к интернету и повторите попытку.</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>Загруженный файл не прошёл проверку и был удалён.</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>Вместо этого скачайте установщик с %1.</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>Система не разрешила установку. Ничего не изменилось.</translation>
    </message>
</context>
</TS>
