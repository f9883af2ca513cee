<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation>파일을 찾을 수 없음: %1</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter 정보</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>버전 %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation>이 프로그램은 GNU Lesser General Public License 버전 3에 따라 Qt %1을(를) 사용합니다. 프로그램 폴더의 Qt 라이브러리를 직접 빌드한 Qt로 교체할 수 있습니다. 방법과 Qt 소스 코드를 구하는 곳은 “타사 고지 사항”에서 설명합니다.</translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation>사용권 계약</translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation>타사 고지 사항</translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation>라이선스 폴더 열기</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Qt 정보</translation>
    </message>
    <message>
        <source>English original</source>
        <translation>영어 원문</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>버전 %1을(를) 사용할 수 있습니다</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>최신 버전을 사용 중입니다: %1.</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>자동으로 업데이트 확인</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>업데이트 확인…</translation>
    </message>
</context>
<context>
    <name>ClipInfo</name>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>읽을 수 있는 .lirvo 클립이 아닙니다</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation>RAW 아카이브를 읽을 수 없습니다</translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation>읽을 수 있는 .lirvo 클립이 아닙니다</translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation>이 설정은 이 녹화에 맞지 않습니다</translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation>그래픽 카드(GPU)에 오류가 발생했습니다</translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation>출력 파일을 만들 수 없습니다</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>메모리가 부족합니다</translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation>CineForm 인코더 오류</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>변환이 취소되었습니다</translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation>LUT %1을(를) 읽을 수 없습니다</translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation>변환 중 저장 공간이 부족해졌습니다 — 파일이 삭제되었습니다</translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation>파일을 쓸 수 없습니다</translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation>변환기 내부 오류</translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation>비디오 인코더 오류 (H.264 / HEVC)</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>취소됨</translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation>변환기가 비정상 종료되었습니다</translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation>변환기 실패 (코드 %1)</translation>
    </message>
</context>
<context>
    <name>LookPanel</name>
    <message>
        <source>off (output in the selected curve)</source>
        <translation>끔 (선택한 커브로 출력)</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>프리셋</translation>
    </message>
    <message>
        <source>Vignetting correction</source>
        <translation>비네팅 보정</translation>
    </message>
    <message>
        <source>White balance</source>
        <translation>화이트 밸런스</translation>
    </message>
    <message>
        <source>Lens distortion correction</source>
        <translation>렌즈 왜곡 보정</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>노이즈 감소</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>노출</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>커브</translation>
    </message>
    <message>
        <source>Save as preset…</source>
        <translation>프리셋으로 저장…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Reset look</source>
        <translation>룩 초기화</translation>
    </message>
    <message>
        <source>Apply to all clips</source>
        <translation>모든 클립에 적용</translation>
    </message>
    <message>
        <source>Hot pixel correction</source>
        <translation>핫 픽셀 보정</translation>
    </message>
    <message>
        <source>Gyro stabilization</source>
        <translation>자이로 손떨림 보정</translation>
    </message>
    <message>
        <source>LUT</source>
        <translation>LUT</translation>
    </message>
    <message>
        <source>Choose .cube…</source>
        <translation>.cube 선택…</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>촬영 시 설정</translation>
    </message>
    <message>
        <source>Temperature and tint</source>
        <translation>색온도 및 색조</translation>
    </message>
    <message>
        <source>100 % is the normal strength</source>
        <translation>100 %가 기본 강도입니다</translation>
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
        <translation>프리셋 «%1»</translation>
    </message>
    <message>
        <source>Save preset</source>
        <translation>프리셋 저장</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>프리셋 이름</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>저장되지 않음: %1</translation>
    </message>
    <message>
        <source>Delete preset «%1»?</source>
        <translation>프리셋 «%1»을(를) 삭제할까요?</translation>
    </message>
    <message>
        <source>The LUT file of %1 is not found:
%2</source>
        <translation>%1의 LUT 파일을 찾을 수 없습니다:
%2</translation>
    </message>
    <message>
        <source>The LUT file of %1 has changed since the look was saved:
%2</source>
        <translation>룩을 저장한 뒤 %1의 LUT 파일이 변경되었습니다:
%2</translation>
    </message>
    <message>
        <source>Use the new file</source>
        <translation>새 파일 사용</translation>
    </message>
    <message>
        <source>Turn LUT off</source>
        <translation>LUT 끄기</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>clip «%1»</source>
        <translation>클립 «%1»</translation>
    </message>
    <message>
        <source>not readable</source>
        <translation>읽을 수 없음</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>세부 정보: %1</translation>
    </message>
    <message>
        <source>Noise reduction</source>
        <translation>노이즈 감소</translation>
    </message>
    <message>
        <source>The graphics card failed, and noise reduction works only on it. Convert without noise reduction?</source>
        <translation>그래픽 카드에 오류가 발생했으며, 노이즈 감소는 그래픽 카드에서만 작동합니다. 노이즈 감소 없이 변환할까요?</translation>
    </message>
    <message>
        <source>A clip is being converted. Stop and close?</source>
        <translation>클립을 변환하는 중입니다. 중지하고 닫을까요?</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>먼저 변환을 중지하세요</translation>
    </message>
    <message>
        <source>original</source>
        <translation>원본</translation>
    </message>
    <message>
        <source>%1 fps, as in the clip</source>
        <translation>%1 fps, 클립과 동일</translation>
    </message>
    <message>
        <source>As in the clip</source>
        <translation>클립과 동일</translation>
    </message>
    <message>
        <source>%1 fps</source>
        <translation>%1 fps</translation>
    </message>
    <message>
        <source>Other…</source>
        <translation>기타…</translation>
    </message>
    <message>
        <source>Even frame rate: dropped frames are repeated; on long clips sound may drift</source>
        <translation>일정한 프레임 레이트: 누락된 프레임은 반복됩니다. 긴 클립에서는 소리가 어긋날 수 있습니다</translation>
    </message>
    <message>
        <source>Frames back to back, no repeats or gaps: sound drifts by the dropped frames</source>
        <translation>반복이나 빈틈 없이 프레임을 이어 붙임: 누락된 프레임만큼 소리가 어긋납니다</translation>
    </message>
    <message>
        <source>Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync</source>
        <translation>프레임이 센서 타이밍을 유지: 누락된 프레임은 이전 프레임을 더 길게 보여 주고, 소리는 동기화된 상태로 유지됩니다</translation>
    </message>
    <message>
        <source>CineForm Film Scan 1: smallest file size, ideal for previews and drafts.</source>
        <translation>CineForm Film Scan 1: 가장 작은 파일 크기, 미리 보기와 초안에 적합합니다.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.</source>
        <translation>CineForm Film Scan 3: 최고 품질, 강도 높은 그레이딩과 VFX에 적합합니다.</translation>
    </message>
    <message>
        <source>CineForm Film Scan 2: visually lossless, ideal for editing and grading.</source>
        <translation>CineForm Film Scan 2: 시각적 무손실, 편집과 그레이딩에 적합합니다.</translation>
    </message>
    <message>
        <source>≈ %1 for this clip.</source>
        <translation>이 클립의 예상 크기 ≈ %1.</translation>
    </message>
    <message>
        <source>HDR preview, monitor peak %1</source>
        <translation>HDR 미리 보기, 모니터 최대 밝기 %1</translation>
    </message>
    <message>
        <source>%1 cd/m²</source>
        <translation>%1 cd/m²</translation>
    </message>
    <message>
        <source>The monitor is not in HDR mode: the signal is shown as is</source>
        <translation>모니터가 HDR 모드가 아닙니다: 신호를 그대로 표시합니다</translation>
    </message>
    <message>
        <source>Curve: %1</source>
        <translation>커브: %1</translation>
    </message>
    <message>
        <source>LUT: %1</source>
        <translation>LUT: %1</translation>
    </message>
    <message>
        <source>×%1 of real time, duration %2</source>
        <translation>실시간의 ×%1, 길이 %2</translation>
    </message>
    <message>
        <source>As in the archive (PCM)</source>
        <translation>아카이브와 동일 (PCM)</translation>
    </message>
    <message>
        <source>No sound in the archive</source>
        <translation>아카이브에 소리 없음</translation>
    </message>
    <message>
        <source>With noise reduction the debayer is MHC or AHD</source>
        <translation>노이즈 감소를 사용하면 디베이어는 MHC 또는 AHD입니다</translation>
    </message>
    <message>
        <source>Noise reduction needs a graphics card with OpenGL 4.3</source>
        <translation>노이즈 감소에는 OpenGL 4.3을 지원하는 그래픽 카드가 필요합니다</translation>
    </message>
    <message>
        <source>Off for this clip: no noise model</source>
        <translation>이 클립에서는 꺼짐: 노이즈 모델 없음</translation>
    </message>
    <message>
        <source>Off for this clip: the frame is too small</source>
        <translation>이 클립에서는 꺼짐: 프레임이 너무 작음</translation>
    </message>
    <message>
        <source>Stabilization needs a graphics card with OpenGL 4.3</source>
        <translation>손떨림 보정에는 OpenGL 4.3을 지원하는 그래픽 카드가 필요합니다</translation>
    </message>
    <message>
        <source>Crop %1 %</source>
        <translation>크롭 %1 %</translation>
    </message>
    <message>
        <source>Off for this clip: no gyro data</source>
        <translation>이 클립에서는 꺼짐: 자이로 데이터 없음</translation>
    </message>
    <message>
        <source>%1 K</source>
        <translation>%1 K</translation>
    </message>
    <message>
        <source>Look</source>
        <translation>룩</translation>
    </message>
    <message>
        <source>Not applied: %1</source>
        <translation>적용되지 않음: %1</translation>
    </message>
    <message>
        <source>Files already exist: %1. Replace them?</source>
        <translation>파일이 이미 있습니다: %1. 바꿀까요?</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>변환</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>바꾸기</translation>
    </message>
    <message>
        <source>Save with an index</source>
        <translation>번호를 붙여 저장</translation>
    </message>
    <message>
        <source>Skip these</source>
        <translation>이 파일 건너뛰기</translation>
    </message>
    <message>
        <source>error: no free output name</source>
        <translation>오류: 사용할 수 있는 출력 이름이 없음</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>대기 중</translation>
    </message>
    <message>
        <source>Clip %1 of %2</source>
        <translation>클립 %1 / %2</translation>
    </message>
    <message>
        <source>converting</source>
        <translation>변환 중</translation>
    </message>
    <message>
        <source>error: converter did not start</source>
        <translation>오류: 변환기가 시작되지 않음</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>완료: %1개 성공, %2개 취소, %3개 실패</translation>
    </message>
    <message>
        <source>%1: frame %2 of %3, %4 fps</source>
        <translation>%1: 프레임 %2 / %3, %4 fps</translation>
    </message>
    <message>
        <source>converting %1%</source>
        <translation>변환 중 %1%</translation>
    </message>
    <message>
        <source>done</source>
        <translation>완료</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>취소됨</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>오류: %1</translation>
    </message>
    <message>
        <source>Done: %1</source>
        <translation>완료: %1</translation>
    </message>
    <message>
        <source>orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>열기…</translation>
    </message>
    <message>
        <source>Drop .lirvo files or folders here</source>
        <translation>.lirvo 파일이나 폴더를 여기에 놓으세요</translation>
    </message>
    <message>
        <source>or</source>
        <translation>또는</translation>
    </message>
    <message>
        <source>Release to add</source>
        <translation>놓으면 추가됩니다</translation>
    </message>
    <message>
        <source>CineForm video (MOV)</source>
        <translation>CineForm 비디오 (MOV)</translation>
    </message>
    <message>
        <source>H.264 / HEVC video (MOV)</source>
        <translation>H.264 / HEVC 비디오 (MOV)</translation>
    </message>
    <message>
        <source>CinemaDNG sequence</source>
        <translation>CinemaDNG 시퀀스</translation>
    </message>
    <message>
        <source>HEVC · 10-bit</source>
        <translation>HEVC · 10비트</translation>
    </message>
    <message>
        <source>HEVC · 8-bit</source>
        <translation>HEVC · 8비트</translation>
    </message>
    <message>
        <source>H.264 · 8-bit</source>
        <translation>H.264 · 8비트</translation>
    </message>
    <message>
        <source>HLG · 10-bit</source>
        <translation>HLG · 10비트</translation>
    </message>
    <message>
        <source>HDR10 · 10-bit</source>
        <translation>HDR10 · 10비트</translation>
    </message>
    <message>
        <source>Economy</source>
        <translation>절약</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>편집용</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>최고</translation>
    </message>
    <message>
        <source>Lossless</source>
        <translation>무손실</translation>
    </message>
    <message>
        <source>Fixed bitrate</source>
        <translation>고정 비트레이트</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>자동</translation>
    </message>
    <message>
        <source>Every frame (for editing)</source>
        <translation>모든 프레임 (편집용)</translation>
    </message>
    <message>
        <source>Every second</source>
        <translation>1초마다</translation>
    </message>
    <message>
        <source>Every 2 seconds</source>
        <translation>2초마다</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>끔</translation>
    </message>
    <message>
        <source>Softer</source>
        <translation>부드럽게</translation>
    </message>
    <message>
        <source>Sharper</source>
        <translation>선명하게</translation>
    </message>
    <message>
        <source>As shot</source>
        <translation>촬영 시 그대로</translation>
    </message>
    <message>
        <source>Frame-rate grid</source>
        <translation>프레임 레이트 그리드</translation>
    </message>
    <message>
        <source>Ignore dropped</source>
        <translation>누락 무시</translation>
    </message>
    <message>
        <source>AHD + color noise reduction</source>
        <translation>AHD + 색상 노이즈 감소</translation>
    </message>
    <message>
        <source>Bilinear</source>
        <translation>바이리니어</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>소리 없음</translation>
    </message>
    <message>
        <source>Same folder as source</source>
        <translation>원본과 같은 폴더</translation>
    </message>
    <message>
        <source>Custom folder</source>
        <translation>사용자 지정 폴더</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Mbps</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>폴더 선택…</translation>
    </message>
    <message>
        <source>Develop RAW</source>
        <translation>RAW 현상</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>색상</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>출력</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>형식</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>품질</translation>
    </message>
    <message>
        <source>Chroma subsampling</source>
        <translation>크로마 서브샘플링</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>크기</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>코덱</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>프로필</translation>
    </message>
    <message>
        <source>Peak brightness</source>
        <translation>최대 밝기</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>비트레이트</translation>
    </message>
    <message>
        <source>Keyframes</source>
        <translation>키프레임</translation>
    </message>
    <message>
        <source>B-frames</source>
        <translation>B 프레임</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>인코더</translation>
    </message>
    <message>
        <source>Downscale filter</source>
        <translation>축소 필터</translation>
    </message>
    <message>
        <source>Frame rate</source>
        <translation>프레임 레이트</translation>
    </message>
    <message>
        <source>Frame timing</source>
        <translation>프레임 타이밍</translation>
    </message>
    <message>
        <source>Debayer</source>
        <translation>디베이어</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>소리</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>폴더</translation>
    </message>
    <message>
        <source>Convert all</source>
        <translation>모두 변환</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>폴더 열기</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>모두 취소</translation>
    </message>
    <message>
        <source>Clear queue</source>
        <translation>대기열 비우기</translation>
    </message>
    <message>
        <source>Previous frame (←)</source>
        <translation>이전 프레임 (←)</translation>
    </message>
    <message>
        <source>Next frame (→)</source>
        <translation>다음 프레임 (→)</translation>
    </message>
    <message>
        <source>Save frame as DNG</source>
        <translation>프레임을 DNG로 저장</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>언어</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>시스템 언어</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>도움말</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>업데이트 확인…</translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter…</source>
        <translation>orvistudio RAW Converter 정보…</translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation>Qt 정보</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>로그 폴더 열기</translation>
    </message>
    <message>
        <source>Preview is not available on this computer: %1. Conversion runs on the processor (slower).</source>
        <translation>이 컴퓨터에서는 미리 보기를 사용할 수 없습니다: %1. 변환은 프로세서에서 실행됩니다(더 느림).</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>일시 정지 (Space)</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>재생 (Space)</translation>
    </message>
</context>
<context>
    <name>TimeRuler</name>
    <message>
        <source>Damaged frame %1</source>
        <translation>손상된 프레임 %1</translation>
    </message>
    <message>
        <source>Damaged frame %1 (%2 of %3 slices)</source>
        <translation>손상된 프레임 %1 (슬라이스 %3개 중 %2개)</translation>
    </message>
    <message>
        <source>Dropped frames: %1</source>
        <translation>누락된 프레임: %1</translation>
    </message>
    <message>
        <source>Dropped frame</source>
        <translation>누락된 프레임</translation>
    </message>
    <message>
        <source>Frame status: green is OK, orange is damaged, red is dropped, grey is not checked</source>
        <translation>프레임 상태: 녹색은 정상, 주황색은 손상, 빨간색은 누락, 회색은 확인 안 됨</translation>
    </message>
</context>
<context>
    <name>UpdateBar</name>
    <message>
        <source>Version %1 is available</source>
        <translation>버전 %1을(를) 사용할 수 있습니다</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>새로운 기능</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>업데이트</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>나중에</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>먼저 변환을 중지하세요</translation>
    </message>
    <message>
        <source>Hide for a week</source>
        <translation>일주일 동안 숨기기</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Update orvistudio RAW Converter</source>
        <translation>orvistudio RAW Converter 업데이트</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>새로운 기능</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>다시 시도</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>설치</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>업데이트</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>버전 %1을(를) 사용할 수 있습니다</translation>
    </message>
    <message>
        <source>You have version %1. Download size: %2.</source>
        <translation>현재 버전은 %1입니다. 다운로드 크기: %2.</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>업데이트 확인 중…</translation>
    </message>
    <message>
        <source>You have the latest version: %1.</source>
        <translation>최신 버전을 사용 중입니다: %1.</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>업데이트를 확인할 수 없습니다</translation>
    </message>
    <message>
        <source>Could not reach the orvistudio server. Check the internet connection.</source>
        <translation>orvistudio 서버에 연결할 수 없습니다. 인터넷 연결을 확인하세요.</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>문제가 발생했습니다(%1).</translation>
    </message>
    <message>
        <source>Downloading: %1 of %2</source>
        <translation>다운로드 중: %1 / %2</translation>
    </message>
    <message>
        <source>Checking the downloaded file…</source>
        <translation>다운로드한 파일 확인 중…</translation>
    </message>
    <message>
        <source>Close Adobe programs</source>
        <translation>Adobe 프로그램 닫기</translation>
    </message>
    <message>
        <source>Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can&apos;t be replaced while they are open. The update will continue once they are closed.</source>
        <translation>Adobe Premiere Pro, Media Encoder, After Effects를 닫으세요. 이 프로그램이 열려 있는 동안에는 가져오기 플러그인을 교체할 수 없습니다. 프로그램을 닫으면 업데이트가 계속됩니다.</translation>
    </message>
    <message>
        <source>Still open: %1</source>
        <translation>아직 열려 있음: %1</translation>
    </message>
    <message>
        <source>Version %1 is ready to install</source>
        <translation>버전 %1을(를) 설치할 준비가 되었습니다</translation>
    </message>
    <message>
        <source>The converter will close, update itself and open again.</source>
        <translation>변환기가 닫히고, 스스로 업데이트한 뒤 다시 열립니다.</translation>
    </message>
    <message>
        <source>The system will ask for permission to make changes.</source>
        <translation>시스템에서 변경 권한을 요청합니다.</translation>
    </message>
    <message>
        <source>Stop the conversion first</source>
        <translation>먼저 변환을 중지하세요</translation>
    </message>
    <message>
        <source>The download did not finish. Check the internet connection and try again.</source>
        <translation>다운로드가 완료되지 않았습니다. 인터넷 연결을 확인하고 다시 시도하세요.</translation>
    </message>
    <message>
        <source>The downloaded file failed the check and was deleted.</source>
        <translation>다운로드한 파일이 확인을 통과하지 못해 삭제되었습니다.</translation>
    </message>
    <message>
        <source>Get the installer from %1 instead.</source>
        <translation>대신 %1에서 설치 프로그램을 받으세요.</translation>
    </message>
    <message>
        <source>The system did not allow the installation. Nothing has changed.</source>
        <translation>시스템에서 설치를 허용하지 않았습니다. 아무것도 변경되지 않았습니다.</translation>
    </message>
</context>
</TS>
