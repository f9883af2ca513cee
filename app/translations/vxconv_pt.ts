<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File not found: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About orvistudio RAW Converter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this and where to get the Qt source code.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>License agreement</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Third-party notices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open license folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About Qt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>English original</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not read the RAW archive</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not a readable .lirvo clip</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These settings do not fit this recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The graphics card (GPU) failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create the output file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CineForm encoder error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot read the LUT %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Storage ran out during the conversion — the file was deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write the file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Internal converter error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video encoder error (H.264 / HEVC)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Converter crashed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Converter failed (code %1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
