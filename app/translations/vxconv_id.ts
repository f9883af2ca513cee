<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="id">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>File tidak ditemukan: %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>Tentang orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Versi %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>Program ini menggunakan Qt %1 di bawah GNU Lesser General Public License versi 3. Anda dapat mengganti pustaka Qt di folder program dengan build Qt Anda sendiri. “Pemberitahuan pihak ketiga” menjelaskan cara melakukannya dan tempat mendapatkan kode sumber Qt.</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>Perjanjian lisensi</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>Pemberitahuan pihak ketiga</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>Buka folder lisensi</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Tentang Qt</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>Asli bahasa Inggris</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>Versi %1 tersedia</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Anda memiliki versi terbaru: %1.</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>Periksa pembaruan secara otomatis</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Periksa pembaruan…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Bukan klip .lirvo yang dapat dibaca</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>Tidak dapat membaca arsip RAW</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>Bukan klip .lirvo yang dapat dibaca</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>Pengaturan ini tidak cocok untuk rekaman ini</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>Kartu grafis (GPU) gagal</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>Tidak dapat membuat file keluaran</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Memori tidak cukup</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>Kesalahan encoder CineForm</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>Konversi dibatalkan</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>Tidak dapat membaca LUT %1</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>Penyimpanan habis selama konversi — file telah dihapus</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>Tidak dapat menulis file</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>Kesalahan internal konverter</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>Kesalahan encoder video (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Dibatalkan</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>Konverter mogok</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>Konverter gagal (kode %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>nonaktif (keluaran dalam kurva yang dipilih)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Preset</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>Koreksi vinyet</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>White balance</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>Koreksi distorsi lensa</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Pengurangan noise</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Eksposur</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>Kurva</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>Simpan sebagai preset…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Hapus</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>Setel ulang look</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>Terapkan ke semua klip</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>Koreksi hot pixel</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>Stabilisasi giroskop</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>Pilih .cube…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Seperti saat direkam</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>Suhu dan tint</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % adalah kekuatan normal</translation>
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
        <translation>preset “%1”</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>Simpan preset</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>Nama preset</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>Tidak disimpan: %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>Hapus preset “%1”?</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>File LUT untuk %1 tidak ditemukan:
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>File LUT untuk %1 telah berubah sejak look disimpan:
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>Gunakan file baru</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>Matikan LUT</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>klip “%1”</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>tidak dapat dibaca</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>Detail: %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>Pengurangan noise</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>Kartu grafis gagal, dan pengurangan noise hanya berjalan di kartu grafis. Konversi tanpa pengurangan noise?</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>Sebuah klip sedang dikonversi. Hentikan dan tutup?</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Hentikan konversi terlebih dahulu</translation>
    </message>
    <message>
        <source>original</source>
        <translation>asli</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps, seperti di klip</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>Seperti di klip</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>Lainnya…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>Frame rate rata: frame yang hilang diulang; pada klip panjang suara bisa bergeser</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>Frame berurutan tanpa pengulangan atau celah: suara bergeser sebanyak frame yang hilang</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>Frame mengikuti waktu sensor: frame yang hilang membuat frame sebelumnya tampil lebih lama, suara tetap sinkron</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1: ukuran file terkecil, ideal untuk pratinjau dan draf.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3: kualitas tertinggi, ideal untuk grading berat dan VFX.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2: lossless secara visual, ideal untuk editing dan grading.</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>≈ %1 untuk klip ini.</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>Pratinjau HDR, puncak monitor %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>Monitor tidak dalam mode HDR: sinyal ditampilkan apa adanya</translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation>Kurva: %1</translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation>LUT: %1</translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation>×%1 dari waktu nyata, durasi %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>Seperti di arsip (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>Tidak ada suara di arsip</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>Dengan pengurangan noise, debayer adalah MHC atau AHD</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>Pengurangan noise memerlukan kartu grafis dengan OpenGL 4.3</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>Nonaktif untuk klip ini: tidak ada model noise</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>Nonaktif untuk klip ini: frame terlalu kecil</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>Stabilisasi memerlukan kartu grafis dengan OpenGL 4.3</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>Crop %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>Nonaktif untuk klip ini: tidak ada data giroskop</translation>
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
        <translation>Tidak diterapkan: %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>File sudah ada: %1. Ganti?</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Konversi</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Ganti</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>Simpan dengan indeks</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>Lewati yang ini</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>kesalahan: tidak ada nama keluaran yang tersedia</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>dalam antrean</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>Klip %1 dari %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>mengonversi</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>kesalahan: konverter tidak dimulai</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>Selesai: %1 berhasil, %2 dibatalkan, %3 gagal</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1: frame %2 dari %3, %4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>mengonversi %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>selesai</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>dibatalkan</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>kesalahan: %1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>Selesai: %1</translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>Buka…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>Letakkan file .lirvo atau folder di sini</translation>
    </message>
    <message>
        <source>or</source>
        <translation>atau</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>Lepaskan untuk menambahkan</translation>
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
        <translation>Urutan CinemaDNG</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10-bit</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8-bit</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8-bit</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10-bit</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10-bit</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>Hemat</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Editing</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Maksimum</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>Lossless</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>Bitrate tetap</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Otomatis</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>Setiap frame (untuk editing)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>Setiap detik</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>Setiap 2 detik</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Nonaktif</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>Lebih lembut</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>Lebih tajam</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>Seperti saat direkam</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>Grid frame rate</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>Abaikan yang hilang</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + pengurangan noise warna</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>Bilinear</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>Tanpa suara</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>Folder yang sama dengan sumber</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>Folder khusus</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>Pilih folder…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>Develop RAW</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Warna</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Keluaran</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Kualitas</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>Subsampling kroma</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Ukuran</translation>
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
        <translation>Kecerahan puncak</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>Bitrate</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>Keyframe</translation>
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
        <translation>Filter pengecilan</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>Frame rate</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>Waktu frame</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>Debayer</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>Suara</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>Konversi semua</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Buka folder</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Batal</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>Batalkan semua</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>Kosongkan antrean</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>Frame sebelumnya (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>Frame berikutnya (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>Simpan frame sebagai DNG</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Bahasa</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Bahasa sistem</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Bantuan</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Periksa pembaruan…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>Tentang orvistudio RAW Converter…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Tentang Qt</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>Buka folder log</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>Pratinjau tidak tersedia di komputer ini: %1. Konversi berjalan di prosesor (lebih lambat).</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>Jeda (Spasi)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>Putar (Spasi)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>Frame rusak %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>Frame rusak %1 (%2 dari %3 slice)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>Frame hilang: %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>Frame hilang</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>Status frame: hijau berarti OK, oranye rusak, merah hilang, abu-abu belum diperiksa</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>Versi %1 tersedia</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Yang baru</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Perbarui</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Nanti</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Hentikan konversi terlebih dahulu</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>Sembunyikan selama seminggu</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>Perbarui orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>Yang baru</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Coba lagi</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Instal</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Perbarui</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Batal</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Tutup</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>Versi %1 tersedia</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>Anda memiliki versi %1. Ukuran unduhan: %2.</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Memeriksa pembaruan…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>Anda memiliki versi terbaru: %1.</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>Tidak dapat memeriksa pembaruan</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>Tidak dapat menghubungi server orvistudio. Periksa koneksi internet.</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>Terjadi kesalahan (%1).</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>Mengunduh: %1 dari %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>Memeriksa file yang diunduh…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>Tutup program Adobe</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>Tutup Adobe Premiere Pro, Media Encoder, dan After Effects. Importer tidak dapat diganti selama program tersebut terbuka. Pembaruan akan dilanjutkan setelah semuanya ditutup.</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>Masih terbuka: %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>Versi %1 siap dipasang</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>Konverter akan ditutup, memperbarui dirinya, lalu terbuka lagi.</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>Sistem akan meminta izin untuk membuat perubahan.</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>Hentikan konversi terlebih dahulu</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>Unduhan tidak selesai. Periksa koneksi internet dan coba lagi.</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>File yang diunduh tidak lolos pemeriksaan dan telah dihapus.</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>Sebagai gantinya, unduh penginstal dari %1.</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>Sistem tidak mengizinkan pemasangan. Tidak ada yang berubah.</translation>
    </message>
</context>
</TS>
