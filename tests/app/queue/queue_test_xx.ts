<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>MainWindow</name>
    <message>
        <source>error: %1</source>
        <translation>FEHLER: %1</translation>
    </message>
    <message>
        <source>Finished: %1 done, %2 cancelled, %3 failed</source>
        <translation>FERTIG: %1, %2, %3</translation>
    </message>
</context>
<context>
    <name>ConvertJob</name>
    <message>
        <source>Could not write the file</source>
        <translation>SCHREIBFEHLER</translation>
    </message>
</context>
</TS>
