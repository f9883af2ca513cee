<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ar">
<context><name>LanguageTest</name><message><source>Hello</source><translation>مرحبا</translation></message></context>
<context><name>AboutDialog</name><message><source>License agreement</source><translation>اتفاقية الترخيص</translation></message></context>
</TS>
