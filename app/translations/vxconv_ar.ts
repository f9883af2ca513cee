<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ar">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>الملف غير موجود: %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>حول orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>الإصدار %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>يستخدم هذا البرنامج Qt %1 بموجب رخصة GNU Lesser General Public License الإصدار 3. يمكنك استبدال مكتبات Qt الموجودة في مجلد البرنامج بنسخة Qt تبنيها بنفسك. يشرح قسم «إشعارات الأطراف الثالثة» كيفية القيام بذلك ومن أين تحصل على الشيفرة المصدرية لـ Qt.</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>اتفاقية الترخيص</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>إشعارات الأطراف الثالثة</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>فتح مجلد التراخيص</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>حول Qt</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>الأصل الإنجليزي</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>الإصدار %1 متاح</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>لديك أحدث إصدار: %1.</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>التحقق من التحديثات تلقائيًا</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>التحقق من التحديثات…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>ليس مقطع .lirvo قابلًا للقراءة</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>تعذّرت قراءة أرشيف RAW</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>ليس مقطع .lirvo قابلًا للقراءة</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>هذه الإعدادات لا تناسب هذا التسجيل</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>حدث عطل في بطاقة الرسوميات (GPU)</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>تعذّر إنشاء ملف الإخراج</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>الذاكرة غير كافية</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>خطأ في مرمّز CineForm</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>أُلغي التحويل</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>تتعذّر قراءة LUT %1</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>نفدت مساحة التخزين أثناء التحويل — حُذف الملف</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>تعذّرت كتابة الملف</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>خطأ داخلي في المحوّل</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>خطأ في مرمّز الفيديو (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>أُلغي</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>تعطّل المحوّل</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>فشل المحوّل (الرمز %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>متوقف (الإخراج بالمنحنى المحدد)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>إعداد مسبق</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>تصحيح التظليل الطرفي</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>توازن اللون الأبيض</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>تصحيح تشوّه العدسة</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>تقليل التشويش</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>التعريض</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>المنحنى</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>حفظ كإعداد مسبق…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>حذف</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>إعادة ضبط المظهر</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>تطبيق على كل المقاطع</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>تصحيح البكسلات الساخنة</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>التثبيت بالجيروسكوب</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>اختيار ملف .cube…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>كما صُوِّر</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>درجة الحرارة والصبغة</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % هي الشدة العادية</translation>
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
        <translation>الإعداد المسبق «%1»</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>حفظ الإعداد المسبق</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>اسم الإعداد المسبق</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>لم يُحفظ: %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>حذف الإعداد المسبق «%1»؟</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>ملف LUT الخاص بـ %1 غير موجود:
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>تغيّر ملف LUT الخاص بـ %1 منذ حفظ المظهر:
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>استخدام الملف الجديد</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>إيقاف LUT</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>المقطع «%1»</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>غير قابل للقراءة</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>التفاصيل: %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>تقليل التشويش</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>حدث عطل في بطاقة الرسوميات، وتقليل التشويش لا يعمل إلا عليها. هل تريد التحويل دون تقليل التشويش؟</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>يجري تحويل مقطع. هل تريد الإيقاف والإغلاق؟</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>أوقف التحويل أولًا</translation>
    </message>
    <message>
        <source>original</source>
        <translation>الأصلي</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps، كما في المقطع</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>كما في المقطع</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>غير ذلك…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>معدل إطارات منتظم: تُكرَّر الإطارات المفقودة؛ وفي المقاطع الطويلة قد ينزاح الصوت</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>إطارات متتالية بلا تكرار أو فجوات: ينزاح الصوت بمقدار الإطارات المفقودة</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>تحتفظ الإطارات بتوقيت المستشعر: الإطار المفقود يطيل عرض الإطار السابق، ويبقى الصوت متزامنًا</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1: أصغر حجم للملف، مثالي للمعاينات والمسودات.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3: أعلى جودة، مثالي لتصحيح الألوان المكثّف والمؤثرات البصرية (VFX).</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2: بلا فقدان مرئي، مثالي للمونتاج وتصحيح الألوان.</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>≈ %1 لهذا المقطع.</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>معاينة HDR، ذروة سطوع الشاشة %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>الشاشة ليست في وضع HDR: تُعرض الإشارة كما هي</translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation>المنحنى: %1</translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation>LUT: %1</translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation>×%1 من الزمن الحقيقي، المدة %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>كما في الأرشيف (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>لا يوجد صوت في الأرشيف</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>مع تقليل التشويش تكون إزالة الفسيفساء (Debayer) بطريقة MHC أو AHD</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>يحتاج تقليل التشويش إلى بطاقة رسوميات تدعم OpenGL 4.3</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>متوقف لهذا المقطع: لا يوجد نموذج للتشويش</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>متوقف لهذا المقطع: الإطار صغير جدًا</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>يحتاج التثبيت إلى بطاقة رسوميات تدعم OpenGL 4.3</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>اقتصاص %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>متوقف لهذا المقطع: لا توجد بيانات جيروسكوب</translation>
    </message>
    <message>
        <source>%1 K</source>
        <translation>%1 K</translation>
    </message>
    <message>
        <source>Look</source>
        <translation>المظهر</translation>
    </message>
    <message>
        <source>Not applied: %1</source>
        <translation>لم يُطبَّق: %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>توجد ملفات بالفعل: %1. هل تريد استبدالها؟</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>تحويل</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>استبدال</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>الحفظ مع رقم</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>تخطي هذه الملفات</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>خطأ: لا يوجد اسم إخراج متاح</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>في قائمة الانتظار</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>المقطع %1 من %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>جارٍ التحويل</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>خطأ: لم يبدأ المحوّل</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>اكتمل: %1 تم، %2 أُلغي، %3 فشل</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1: الإطار %2 من %3، %4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>جارٍ التحويل %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>تم</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>أُلغي</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>خطأ: %1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>تم: %1</translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>فتح…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>أفلت ملفات .lirvo أو مجلدات هنا</translation>
    </message>
    <message>
        <source>or</source>
        <translation>أو</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>أفلت للإضافة</translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation>فيديو CineForm (MOV)</translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation>فيديو H.264 / HEVC (MOV)</translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation>تسلسل CinemaDNG</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10 بت</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8 بت</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8 بت</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10 بت</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10 بت</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>اقتصادية</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>للمونتاج</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>قصوى</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>بلا فقدان</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>معدل بت ثابت</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>تلقائي</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>كل إطار (للمونتاج)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>كل ثانية</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>كل ثانيتين</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>متوقف</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>أنعم</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>أحدّ</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>كما صُوِّر</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>شبكة معدل الإطارات</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>تجاهل المفقود</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + تقليل تشويش الألوان</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>ثنائي الخطية</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>بلا صوت</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>مجلد المصدر نفسه</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>مجلد مخصص</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>اختيار مجلد…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>معالجة RAW</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>اللون</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>الإخراج</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>الصيغة</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>الجودة</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>الاختزال اللوني</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>الحجم</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>الترميز</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>الملف الشخصي</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>ذروة السطوع</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>معدل البت</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>الإطارات المفتاحية</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>إطارات B</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>المرمّز</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>مرشّح التصغير</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>معدل الإطارات</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>توقيت الإطارات</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>إزالة الفسيفساء (Debayer)</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>الصوت</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>المجلد</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>تحويل الكل</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>فتح المجلد</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>إلغاء الكل</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>مسح قائمة الانتظار</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>الإطار السابق (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>الإطار التالي (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>حفظ الإطار بصيغة DNG</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>اللغة</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>لغة النظام</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>مساعدة</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>التحقق من التحديثات…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>حول orvistudio RAW Converter…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>حول Qt</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>فتح مجلد السجلات</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>المعاينة غير متاحة على هذا الكمبيوتر: %1. يجري التحويل على المعالج (أبطأ).</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>إيقاف مؤقت (مسافة)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>تشغيل (مسافة)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>إطار تالف %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>إطار تالف %1 (%2 من %3 شرائح)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>الإطارات المفقودة: %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>إطار مفقود</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>حالة الإطارات: الأخضر سليم، والبرتقالي تالف، والأحمر مفقود، والرمادي لم يُفحص</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>الإصدار %1 متاح</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>ما الجديد</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>تحديث</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>لاحقًا</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>أوقف التحويل أولًا</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>إخفاء لمدة أسبوع</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>تحديث orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>ما الجديد</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>إعادة المحاولة</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>تثبيت</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>تحديث</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>إغلاق</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>الإصدار %1 متاح</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>لديك الإصدار %1. حجم التنزيل: %2.</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>جارٍ التحقق من التحديثات…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>لديك أحدث إصدار: %1.</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>تعذّر التحقق من التحديثات</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>تعذّر الوصول إلى خادم orvistudio. تحقّق من الاتصال بالإنترنت.</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>حدث خطأ ما (%1).</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>جارٍ التنزيل: %1 من %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>جارٍ فحص الملف الذي تم تنزيله…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>أغلق برامج Adobe</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>أغلق Adobe Premiere Pro وMedia Encoder وAfter Effects. لا يمكن استبدال أداة الاستيراد ما دامت مفتوحة. سيتابع التحديث بمجرد إغلاقها.</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>ما زال مفتوحًا: %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>الإصدار %1 جاهز للتثبيت</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>سيُغلق المحوّل ويحدّث نفسه ثم يفتح من جديد.</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>سيطلب النظام الإذن لإجراء تغييرات.</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>أوقف التحويل أولًا</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>لم يكتمل التنزيل. تحقّق من الاتصال بالإنترنت وحاول مرة أخرى.</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>لم يجتز الملف الذي تم تنزيله الفحص وحُذف.</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>احصل على المثبّت من %1 بدلًا من ذلك.</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>لم يسمح النظام بالتثبيت. لم يتغيّر شيء.</translation>
    </message>
</context>
</TS>
