<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="hi">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>फ़ाइल नहीं मिली: %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter के बारे में</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>संस्करण %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>यह प्रोग्राम Qt %1 का उपयोग GNU Lesser General Public License संस्करण 3 के अंतर्गत करता है। आप प्रोग्राम फ़ोल्डर में Qt लाइब्रेरी को Qt के अपने बिल्ड से बदल सकते हैं। “तृतीय-पक्ष सूचनाएँ” में बताया गया है कि यह कैसे करें और Qt का सोर्स कोड कहाँ से प्राप्त करें।</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>लाइसेंस अनुबंध</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>तृतीय-पक्ष सूचनाएँ</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>लाइसेंस फ़ोल्डर खोलें</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Qt के बारे में</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>अंग्रेज़ी मूल</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>संस्करण %1 उपलब्ध है</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>आपके पास नवीनतम संस्करण है: %1।</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>अपडेट की जाँच स्वचालित रूप से करें</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>अपडेट की जाँच करें…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>पढ़ने योग्य .lirvo क्लिप नहीं है</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>RAW आर्काइव नहीं पढ़ा जा सका</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>पढ़ने योग्य .lirvo क्लिप नहीं है</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>ये सेटिंग्स इस रिकॉर्डिंग के लिए उपयुक्त नहीं हैं</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>ग्राफ़िक्स कार्ड (GPU) विफल हो गया</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>आउटपुट फ़ाइल नहीं बनाई जा सकी</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>पर्याप्त मेमोरी नहीं है</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>CineForm एन्कोडर त्रुटि</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>रूपांतरण रद्द किया गया</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>LUT %1 पढ़ा नहीं जा सकता</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>रूपांतरण के दौरान स्टोरेज भर गया — फ़ाइल हटा दी गई</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>फ़ाइल लिखी नहीं जा सकी</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>कन्वर्टर की आंतरिक त्रुटि</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>वीडियो एन्कोडर त्रुटि (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>रद्द किया गया</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>कन्वर्टर क्रैश हो गया</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>कन्वर्टर विफल रहा (कोड %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>बंद (आउटपुट चुने गए कर्व में)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>प्रीसेट</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>विनेटिंग सुधार</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>व्हाइट बैलेंस</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>लेंस विरूपण सुधार</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>नॉइज़ रिडक्शन</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>एक्सपोज़र</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>कर्व</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>प्रीसेट के रूप में सहेजें…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>हटाएँ</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>लुक रीसेट करें</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>सभी क्लिप पर लागू करें</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>हॉट पिक्सेल सुधार</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>जायरो स्थिरीकरण</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>.cube चुनें…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>जैसा शूट किया गया</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>तापमान और टिंट</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % सामान्य तीव्रता है</translation>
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
        <translation>प्रीसेट «%1»</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>प्रीसेट सहेजें</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>प्रीसेट का नाम</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>सहेजा नहीं गया: %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>प्रीसेट «%1» हटाएँ?</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>%1 की LUT फ़ाइल नहीं मिली:
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>लुक सहेजे जाने के बाद से %1 की LUT फ़ाइल बदल गई है:
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>नई फ़ाइल का उपयोग करें</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>LUT बंद करें</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>क्लिप «%1»</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>पढ़ने योग्य नहीं</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>विवरण: %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>नॉइज़ रिडक्शन</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>ग्राफ़िक्स कार्ड विफल हो गया, और नॉइज़ रिडक्शन केवल उसी पर चलता है। क्या नॉइज़ रिडक्शन के बिना रूपांतरित करें?</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>एक क्लिप रूपांतरित हो रही है। रोककर बंद करें?</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>पहले रूपांतरण रोकें</translation>
    </message>
    <message>
        <source>original</source>
        <translation>मूल</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps, क्लिप के अनुसार</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>क्लिप के अनुसार</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>अन्य…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>समान फ़्रेम दर: छूटे हुए फ़्रेम दोहराए जाते हैं; लंबी क्लिप में ध्वनि खिसक सकती है</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>फ़्रेम लगातार, बिना दोहराव या अंतराल के: ध्वनि छूटे हुए फ़्रेमों जितनी खिसक जाती है</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>फ़्रेम सेंसर की टाइमिंग रखते हैं: छूटा हुआ फ़्रेम पिछले फ़्रेम को लंबा दिखाता है, ध्वनि सिंक में रहती है</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1: सबसे छोटा फ़ाइल आकार, प्रीव्यू और ड्राफ़्ट के लिए आदर्श।</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3: सर्वोच्च गुणवत्ता, भारी ग्रेडिंग और VFX के लिए आदर्श।</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2: देखने में लॉसलेस, एडिटिंग और ग्रेडिंग के लिए आदर्श।</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>इस क्लिप के लिए ≈ %1।</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>HDR प्रीव्यू, मॉनिटर का पीक %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>मॉनिटर HDR मोड में नहीं है: सिग्नल जैसा है वैसा दिखाया जा रहा है</translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation>कर्व: %1</translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation>LUT: %1</translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation>वास्तविक समय का ×%1, अवधि %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>आर्काइव के अनुसार (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>आर्काइव में ध्वनि नहीं है</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>नॉइज़ रिडक्शन के साथ डीबेयर MHC या AHD होता है</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>नॉइज़ रिडक्शन के लिए OpenGL 4.3 वाला ग्राफ़िक्स कार्ड चाहिए</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>इस क्लिप के लिए बंद: कोई नॉइज़ मॉडल नहीं</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>इस क्लिप के लिए बंद: फ़्रेम बहुत छोटा है</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>स्थिरीकरण के लिए OpenGL 4.3 वाला ग्राफ़िक्स कार्ड चाहिए</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>क्रॉप %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>इस क्लिप के लिए बंद: कोई जायरो डेटा नहीं</translation>
    </message>
    <message>
        <source>%1 K</source>
        <translation>%1 K</translation>
    </message>
    <message>
        <source>Look</source>
        <translation>लुक</translation>
    </message>
    <message>
        <source>Not applied: %1</source>
        <translation>लागू नहीं हुआ: %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>फ़ाइलें पहले से मौजूद हैं: %1। क्या उन्हें बदलें?</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>रूपांतरित करें</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>बदलें</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>इंडेक्स के साथ सहेजें</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>इन्हें छोड़ें</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>त्रुटि: कोई खाली आउटपुट नाम नहीं</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>कतार में</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>क्लिप %1 / %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>रूपांतरित हो रहा है</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>त्रुटि: कन्वर्टर शुरू नहीं हुआ</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>समाप्त: %1 पूरे, %2 रद्द, %3 विफल</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1: फ़्रेम %2 / %3, %4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>रूपांतरण %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>पूरा</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>रद्द</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>त्रुटि: %1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>पूरा: %1</translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>खोलें…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>.lirvo फ़ाइलें या फ़ोल्डर यहाँ छोड़ें</translation>
    </message>
    <message>
        <source>or</source>
        <translation>या</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>जोड़ने के लिए छोड़ें</translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation>CineForm वीडियो (MOV)</translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation>H.264 / HEVC वीडियो (MOV)</translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation>CinemaDNG अनुक्रम</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10-बिट</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8-बिट</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8-बिट</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10-बिट</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10-बिट</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>किफ़ायती</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>एडिटिंग</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>अधिकतम</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>लॉसलेस</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>स्थिर बिटरेट</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>स्वचालित</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>हर फ़्रेम (एडिटिंग के लिए)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>हर सेकंड</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>हर 2 सेकंड</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>बंद</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>नरम</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>अधिक शार्प</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>जैसा शूट किया गया</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>फ़्रेम दर ग्रिड</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>छूटे हुए अनदेखा करें</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + रंग नॉइज़ रिडक्शन</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>बाइलीनियर</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>ध्वनि नहीं</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>स्रोत वाला ही फ़ोल्डर</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>कस्टम फ़ोल्डर</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>फ़ोल्डर चुनें…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>RAW डेवलप करें</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>रंग</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>आउटपुट</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>फ़ॉर्मैट</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>गुणवत्ता</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>क्रोमा सबसैंपलिंग</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>आकार</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>कोडेक</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>प्रोफ़ाइल</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>पीक ब्राइटनेस</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>बिटरेट</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>कीफ़्रेम</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>B-फ़्रेम</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>एन्कोडर</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>डाउनस्केल फ़िल्टर</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>फ़्रेम दर</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>फ़्रेम टाइमिंग</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>डीबेयर</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>ध्वनि</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>फ़ोल्डर</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>सभी रूपांतरित करें</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>फ़ोल्डर खोलें</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>रद्द करें</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>सभी रद्द करें</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>कतार साफ़ करें</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>पिछला फ़्रेम (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>अगला फ़्रेम (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>फ़्रेम को DNG के रूप में सहेजें</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>भाषा</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>सिस्टम की भाषा</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>सहायता</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>अपडेट की जाँच करें…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>orvistudio RAW Converter के बारे में…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Qt के बारे में</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>लॉग फ़ोल्डर खोलें</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>इस कंप्यूटर पर प्रीव्यू उपलब्ध नहीं है: %1। रूपांतरण प्रोसेसर पर चलता है (धीमा)।</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>रोकें (Space)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>चलाएँ (Space)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>क्षतिग्रस्त फ़्रेम %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>क्षतिग्रस्त फ़्रेम %1 (%3 में से %2 स्लाइस)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>छूटे हुए फ़्रेम: %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>छूटा हुआ फ़्रेम</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>फ़्रेम की स्थिति: हरा ठीक है, नारंगी क्षतिग्रस्त है, लाल छूटा हुआ है, धूसर जाँचा नहीं गया है</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>संस्करण %1 उपलब्ध है</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>नया क्या है</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>अपडेट करें</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>बाद में</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>पहले रूपांतरण रोकें</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>एक सप्ताह के लिए छिपाएँ</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter अपडेट करें</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>नया क्या है</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>फिर से प्रयास करें</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>इंस्टॉल करें</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>अपडेट करें</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>रद्द करें</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>बंद करें</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>संस्करण %1 उपलब्ध है</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>आपके पास संस्करण %1 है। डाउनलोड आकार: %2।</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>अपडेट की जाँच हो रही है…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>आपके पास नवीनतम संस्करण है: %1।</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>अपडेट की जाँच नहीं हो सकी</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>orvistudio सर्वर तक नहीं पहुँच सके। इंटरनेट कनेक्शन जाँचें।</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>कुछ गलत हो गया (%1)।</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>डाउनलोड हो रहा है: %2 में से %1</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>डाउनलोड की गई फ़ाइल जाँची जा रही है…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>Adobe प्रोग्राम बंद करें</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>Adobe Premiere Pro, Media Encoder और After Effects बंद करें। इनके खुले रहते इम्पोर्टर को बदला नहीं जा सकता। इनके बंद होते ही अपडेट जारी रहेगा।</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>अभी भी खुले हैं: %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>संस्करण %1 इंस्टॉल के लिए तैयार है</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>कन्वर्टर बंद होगा, खुद को अपडेट करेगा और फिर से खुलेगा।</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>सिस्टम परिवर्तन करने की अनुमति माँगेगा।</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>पहले रूपांतरण रोकें</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>डाउनलोड पूरा नहीं हुआ। इंटरनेट कनेक्शन जाँचें और फिर से प्रयास करें।</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>डाउनलोड की गई फ़ाइल जाँच में विफल रही और हटा दी गई।</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>इसके बजाय इंस्टॉलर %1 से प्राप्त करें।</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>सिस्टम ने इंस्टॉलेशन की अनुमति नहीं दी। कुछ भी नहीं बदला।</translation>
    </message>
</context>
</TS>
