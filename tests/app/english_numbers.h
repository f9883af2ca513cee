// Numbers written as in American English while the object lives, whatever
// the locale the tests run in: the application sets the default locale
// with its language, and tests that build widgets without choosing one
// would otherwise take the system's.
#pragma once

#include <QLocale>

class EnglishNumbers {
public:
    EnglishNumbers() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishNumbers() { QLocale::setDefault(before); }

private:
    QLocale before;
};
