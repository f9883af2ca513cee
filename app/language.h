// The interface language: the fifteen languages the application speaks, the
// choice at start (command line, stored setting, system language), the
// translation files of the application and of Qt, the default locale and the
// layout direction, and the stored setting ui/language (which the virtual
// disk's tray program reads too). GUI thread only, except languages().
#pragma once

#include <QList>
#include <QString>

class QCoreApplication;

struct LanguageEntry {
    QString code;        // "en", "zh_CN", ...
    QString nativeName;  // the language's own name for itself
};

// The fixed list, English first.
const QList<LanguageEntry> &languages();

// The code applied last; empty before the first applyLanguage.
QString currentLanguage();

// ui/language from the application's settings: empty when missing or empty
// (follow the system); a stored value that is not text reads as "?", which
// is no code.
QString savedLanguage();
// Stores ui/language; an empty code stores an empty text (system language).
void saveLanguage(const QString &code);

// The list's language that matches the system's interface languages (every
// Chinese gives "zh_CN", the old "in" gives "id"); "en" when none does.
QString systemLanguage();

// Applies a language (empty: the system's; a code not in the list: "en"):
// the translators of the application and of Qt from the translations folder
// beside the program, the default locale, the layout direction, the locale of
// every top-level window. Windows then receive QEvent::LanguageChange.
// Returns the code applied. A missing or damaged translation file leaves the
// texts English and changes nothing else.
QString applyLanguage(QCoreApplication *app, const QString &code);
// applyLanguage with the code, or with savedLanguage when the code is empty
// (the start's "--lang" wins for one run and is not stored).
QString applyLanguageSetting(QCoreApplication *app, const QString &code);
