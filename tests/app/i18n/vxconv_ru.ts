<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context><name>LanguageTest</name><message><source>Hello</source><translation>Привет</translation></message></context>
<context><name>AboutDialog</name><message><source>English original</source><translation>Английский оригинал</translation></message></context>
</TS>
