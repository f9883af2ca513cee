<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>ファイルが見つかりません: %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter について</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>バージョン %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>このプログラムは GNU Lesser General Public License バージョン 3 に基づいて Qt %1 を使用しています。プログラムフォルダー内の Qt ライブラリは、ご自身でビルドした Qt に置き換えることができます。その方法と Qt のソースコードの入手先は「サードパーティに関する通知」で説明しています。</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>使用許諾契約</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>サードパーティに関する通知</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>ライセンスフォルダーを開く</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Qt について</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>英語の原文</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>バージョン %1 が利用可能です</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>最新バージョンをお使いです: %1。</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>アップデートを自動的に確認する</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>アップデートを確認…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>読み取り可能な .lirvo クリップではありません</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>RAW アーカイブを読み取れませんでした</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>読み取り可能な .lirvo クリップではありません</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>この設定はこの収録に適合しません</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>グラフィックスカード (GPU) でエラーが発生しました</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>出力ファイルを作成できませんでした</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>メモリが不足しています</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>CineForm エンコーダーのエラー</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>変換がキャンセルされました</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>LUT %1 を読み取れません</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>変換中にストレージの空き容量がなくなりました — ファイルは削除されました</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>ファイルを書き込めませんでした</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>コンバーターの内部エラー</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>ビデオエンコーダーのエラー (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>キャンセルされました</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>コンバーターがクラッシュしました</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>コンバーターが失敗しました (コード %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>オフ (選択したカーブで出力)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>プリセット</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>周辺減光補正</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>ホワイトバランス</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>レンズ歪曲補正</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>ノイズリダクション</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>露出</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>カーブ</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>プリセットとして保存…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>削除</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>ルックをリセット</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>すべてのクリップに適用</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>ホットピクセル補正</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>ジャイロ手ぶれ補正</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>.cube を選択…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>撮影時の設定</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>色温度と色かぶり補正</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % が標準の強さです</translation>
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
        <translation>プリセット「%1」</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>プリセットを保存</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>プリセット名</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>保存されませんでした: %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>プリセット「%1」を削除しますか？</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>%1 の LUT ファイルが見つかりません:
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>%1 の LUT ファイルはルックの保存後に変更されています:
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>新しいファイルを使用</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>LUT をオフにする</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>クリップ「%1」</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>読み取れません</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>詳細: %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>ノイズリダクション</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>グラフィックスカードでエラーが発生しました。ノイズリダクションはグラフィックスカードでのみ動作します。ノイズリダクションなしで変換しますか？</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>クリップを変換中です。停止して閉じますか？</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>先に変換を停止してください</translation>
    </message>
    <message>
        <source>original</source>
        <translation>オリジナル</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps (クリップと同じ)</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>クリップと同じ</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>その他…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>一定のフレームレート: 欠落フレームは繰り返されます。長いクリップでは音声がずれることがあります</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>フレームを詰めて並べ、繰り返しや隙間なし: 欠落フレームの分だけ音声がずれます</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>センサーのタイミングを維持: 欠落フレームでは直前のフレームが長く表示され、音声は同期したままです</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1: 最小のファイルサイズ。プレビューや下書きに最適です。</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3: 最高画質。高度なグレーディングや VFX に最適です。</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2: 視覚的にロスレス。編集やグレーディングに最適です。</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>このクリップで約 %1。</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>HDR プレビュー、モニターのピーク輝度 %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>モニターが HDR モードではありません: 信号をそのまま表示しています</translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation>カーブ: %1</translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation>LUT: %1</translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation>実時間の ×%1、長さ %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>アーカイブと同じ (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>アーカイブに音声がありません</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>ノイズリダクション使用時のデベイヤーは MHC または AHD です</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>ノイズリダクションには OpenGL 4.3 対応のグラフィックスカードが必要です</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>このクリップではオフ: ノイズモデルがありません</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>このクリップではオフ: フレームが小さすぎます</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>手ぶれ補正には OpenGL 4.3 対応のグラフィックスカードが必要です</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>クロップ %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>このクリップではオフ: ジャイロデータがありません</translation>
    </message>
    <message>
        <source>%1 K</source>
        <translation>%1 K</translation>
    </message>
    <message>
        <source>Look</source>
        <translation>ルック</translation>
    </message>
    <message>
        <source>Not applied: %1</source>
        <translation>適用されませんでした: %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>ファイルがすでに存在します: %1。置き換えますか？</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>変換</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>置き換える</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>番号を付けて保存</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>これらをスキップ</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>エラー: 使用できる出力名がありません</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>待機中</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>クリップ %1 / %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>変換中</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>エラー: コンバーターが起動しませんでした</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>完了: 成功 %1、キャンセル %2、失敗 %3</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1: フレーム %2 / %3、%4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>変換中 %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>完了</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>キャンセル済み</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>エラー: %1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>完了: %1</translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>開く…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>.lirvo ファイルまたはフォルダーをここにドロップ</translation>
    </message>
    <message>
        <source>or</source>
        <translation>または</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>離すと追加されます</translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation>CineForm ビデオ (MOV)</translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation>H.264 / HEVC ビデオ (MOV)</translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation>CinemaDNG シーケンス</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10 ビット</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8 ビット</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8 ビット</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10 ビット</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10 ビット</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>エコノミー</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>編集用</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>最高</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>ロスレス</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>固定ビットレート</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>自動</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>全フレーム (編集用)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>1 秒ごと</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>2 秒ごと</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>オフ</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>ソフト</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>シャープ</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>撮影時のまま</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>フレームレートのグリッド</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>欠落を無視</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + カラーノイズリダクション</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>バイリニア</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>音声なし</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>ソースと同じフォルダー</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>指定したフォルダー</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>フォルダーを選択…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>RAW 現像</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>カラー</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>出力</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>形式</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>画質</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>クロマサブサンプリング</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>サイズ</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>コーデック</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>プロファイル</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>ピーク輝度</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>ビットレート</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>キーフレーム</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>B フレーム</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>エンコーダー</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>縮小フィルター</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>フレームレート</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>フレームタイミング</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>デベイヤー</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>音声</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>フォルダー</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>すべて変換</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>フォルダーを開く</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>すべてキャンセル</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>キューをクリア</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>前のフレーム (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>次のフレーム (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>フレームを DNG として保存</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>言語</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>システムの言語</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>ヘルプ</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>アップデートを確認…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>orvistudio RAW Converter について…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Qt について</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>ログフォルダーを開く</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>このコンピューターではプレビューを使用できません: %1。変換はプロセッサーで実行されます (低速)。</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>一時停止 (Space)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>再生 (Space)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>破損フレーム %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>破損フレーム %1 (%3 スライス中 %2)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>欠落フレーム: %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>欠落フレーム</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>フレームの状態: 緑は正常、オレンジは破損、赤は欠落、グレーは未確認</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>バージョン %1 が利用可能です</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>新機能</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>アップデート</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>後で</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>先に変換を停止してください</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>1 週間表示しない</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter のアップデート</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>新機能</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>再試行</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>インストール</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>アップデート</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>閉じる</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>バージョン %1 が利用可能です</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>現在のバージョンは %1 です。ダウンロードサイズ: %2。</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>アップデートを確認しています…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>最新バージョンをお使いです: %1。</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>アップデートを確認できませんでした</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>orvistudio のサーバーに接続できませんでした。インターネット接続を確認してください。</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>問題が発生しました (%1)。</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>ダウンロード中: %1 / %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>ダウンロードしたファイルを確認しています…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>Adobe のプログラムを閉じてください</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>Adobe Premiere Pro、Media Encoder、After Effects を閉じてください。これらが開いている間はインポーターを置き換えられません。閉じるとアップデートが続行されます。</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>まだ開いています: %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>バージョン %1 をインストールする準備ができました</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>コンバーターは終了し、アップデートしてから再び起動します。</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>変更を許可するかどうかをシステムが確認します。</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>先に変換を停止してください</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>ダウンロードが完了しませんでした。インターネット接続を確認して、もう一度お試しください。</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>ダウンロードしたファイルは確認に失敗したため削除されました。</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>代わりに %1 からインストーラーを入手してください。</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>システムがインストールを許可しませんでした。何も変更されていません。</translation>
    </message>
</context>
</TS>
