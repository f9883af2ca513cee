<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>找不到文件：%1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>关于 orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>版本 %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>本程序依据 GNU Lesser General Public License 第 3 版使用 Qt %1。您可以用自己构建的 Qt 替换程序文件夹中的 Qt 库。“第三方声明”说明了具体做法以及获取 Qt 源代码的途径。</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>许可协议</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>第三方声明</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>打开许可证文件夹</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>关于 Qt</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>英文原文</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>有新版本 %1 可用</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>您使用的是最新版本：%1。</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>自动检查更新</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>检查更新…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>不是可读取的 .lirvo 片段</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>无法读取 RAW 归档</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>不是可读取的 .lirvo 片段</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>这些设置不适用于此录制内容</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>显卡（GPU）出错</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>无法创建输出文件</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>内存不足</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>CineForm 编码器错误</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>转换已取消</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>无法读取 LUT %1</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>转换期间存储空间已用尽——文件已删除</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>无法写入文件</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>转换器内部错误</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>视频编码器错误（H.264 / HEVC）</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>转换器崩溃</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>转换器失败（代码 %1）</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>关闭（以所选曲线输出）</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>预设</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>暗角校正</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>白平衡</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>镜头畸变校正</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>降噪</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>曝光</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>曲线</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>另存为预设…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>重置风格</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>应用到所有片段</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>热像素校正</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>陀螺仪防抖</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>选择 .cube…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>拍摄时设置</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>色温和色调</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 % 为正常强度</translation>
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
        <translation>预设“%1”</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>保存预设</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>预设名称</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>未保存：%1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>删除预设“%1”？</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>找不到%1的 LUT 文件：
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>%1的 LUT 文件在保存风格后已更改：
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>使用新文件</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>关闭 LUT</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>片段“%1”</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>无法读取</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>详细信息：%1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>降噪</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>显卡出错，而降噪只能在显卡上运行。是否在不降噪的情况下转换？</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>正在转换片段。是否停止并关闭？</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>请先停止转换</translation>
    </message>
    <message>
        <source>original</source>
        <translation>原始</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps，与片段相同</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>与片段相同</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>其他…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>均匀帧率：丢失的帧会被重复；长片段的声音可能会偏移</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>帧紧密相接，不重复也不留空：声音会偏移丢失的帧数</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>帧保持传感器的时序：丢失的帧会让上一帧显示更久，声音保持同步</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1：文件最小，适合预览和草稿。</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3：质量最高，适合大幅调色和视效（VFX）。</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2：视觉无损，适合剪辑和调色。</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>此片段约 %1。</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>HDR 预览，显示器峰值亮度 %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>显示器未处于 HDR 模式：信号按原样显示</translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation>曲线：%1</translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation>LUT：%1</translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation>实时速度的 ×%1，时长 %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>与归档相同（PCM）</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>归档中没有声音</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>启用降噪时，去拜耳算法为 MHC 或 AHD</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>降噪需要支持 OpenGL 4.3 的显卡</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>此片段已关闭：没有噪声模型</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>此片段已关闭：画面太小</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>防抖需要支持 OpenGL 4.3 的显卡</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>裁切 %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>此片段已关闭：没有陀螺仪数据</translation>
    </message>
    <message>
        <source>%1 K</source>
        <translation>%1 K</translation>
    </message>
    <message>
        <source>Look</source>
        <translation>风格</translation>
    </message>
    <message>
        <source>Not applied: %1</source>
        <translation>未应用：%1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>文件已存在：%1。是否替换？</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>转换</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>替换</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>加序号保存</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>跳过这些</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>错误：没有可用的输出名称</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>排队中</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>片段 %1 / %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>正在转换</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>错误：转换器未能启动</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>已完成：%1 个成功，%2 个取消，%3 个失败</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1：第 %2 帧 / 共 %3 帧，%4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>正在转换 %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>已完成</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>错误：%1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>已完成：%1</translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>打开…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>将 .lirvo 文件或文件夹拖放到此处</translation>
    </message>
    <message>
        <source>or</source>
        <translation>或</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>松开即可添加</translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation>CineForm 视频（MOV）</translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation>H.264 / HEVC 视频（MOV）</translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation>CinemaDNG 序列</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10 位</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8 位</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8 位</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10 位</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10 位</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>经济</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>剪辑</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>最高</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>无损</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>固定码率</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>自动</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>每一帧（用于剪辑）</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>每秒</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>每 2 秒</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>关</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>较柔和</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>较锐利</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>按拍摄时序</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>帧率网格</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>忽略丢帧</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + 色彩降噪</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>双线性</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>无声音</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>与源文件相同的文件夹</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>自定义文件夹</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>选择文件夹…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>RAW 显影</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>色彩</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>输出</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>格式</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>质量</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>色度抽样</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>尺寸</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>编解码器</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>配置文件</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>峰值亮度</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>码率</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>关键帧</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>B 帧</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>编码器</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>缩小滤镜</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>帧率</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>帧时序</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>去拜耳</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>声音</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>全部转换</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>打开文件夹</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>全部取消</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>清空队列</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>上一帧（←）</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>下一帧（→）</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>将帧保存为 DNG</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>系统语言</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>检查更新…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>关于 orvistudio RAW Converter…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>关于 Qt</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>打开日志文件夹</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>此电脑无法使用预览：%1。转换将在处理器上运行（较慢）。</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>暂停（空格键）</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>播放（空格键）</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>损坏的帧 %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>损坏的帧 %1（%3 个切片中有 %2 个）</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>丢失的帧：%1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>丢失的帧</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>帧状态：绿色表示正常，橙色表示损坏，红色表示丢失，灰色表示未检查</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>有新版本 %1 可用</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>新功能</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>稍后</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>请先停止转换</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>一周内不再显示</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>更新 orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>新功能</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>安装</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>有新版本 %1 可用</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>您的版本为 %1。下载大小：%2。</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>正在检查更新…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>您使用的是最新版本：%1。</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>无法检查更新</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>无法连接到 orvistudio 服务器。请检查互联网连接。</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>出现问题（%1）。</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>正在下载：%1 / %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>正在检查下载的文件…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>关闭 Adobe 程序</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>请关闭 Adobe Premiere Pro、Media Encoder 和 After Effects。这些程序打开时无法替换导入器。关闭后更新将继续进行。</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>仍在运行：%1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>版本 %1 已可安装</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>转换器将关闭、自行更新，然后重新打开。</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>系统将请求进行更改的权限。</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>请先停止转换</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>下载未完成。请检查互联网连接，然后重试。</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>下载的文件未通过校验，已被删除。</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>请改从 %1 获取安装程序。</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>系统未允许安装。未做任何更改。</translation>
    </message>
</context>
</TS>
