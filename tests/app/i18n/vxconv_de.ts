<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context><name>LanguageTest</name><message><source>Hello</source><translation>Hallo</translation></message></context>
<context><name>ConvertJob</name><message><source>Cancelled</source><translation>Abgebrochen</translation></message></context>
</TS>
