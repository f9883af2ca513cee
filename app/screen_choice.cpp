// The main window's screen at start.
#include "app/screen_choice.h"

namespace {

// How far inside the chosen screen's available area the window opens.
constexpr int kScreenInsetPx = 40;

ScreenChoice at(const ScreenRecord &screen)
{
    // An available area starting at (1920, 0) gives the position (1960, 40).
    ScreenChoice c;
    c.move = true;
    c.topLeft = screen.available.topLeft() + QPoint(kScreenInsetPx, kScreenInsetPx);
    return c;
}

}  // namespace

ScreenChoice chooseScreen(const QList<ScreenRecord> &screens, const std::optional<QString> &screenVar,
                          const std::optional<QString> &standVar)
{
    // A set screenVar decides alone: even when its index is out of range, standVar is not looked
    // at.
    if (screenVar) {
        bool ok = false;
        // "abc" does not parse and becomes 0, the first screen; "-1" does parse and fails the
        // range check below.
        int index = screenVar->toInt(&ok, 10);
        if (!ok)
            index = 0;
        if (index < 0 || index >= screens.size())
            return ScreenChoice();
        return at(screens.at(index));
    }
    if (standVar) {
        for (const ScreenRecord &s : screens) {
            // One joined string lets a value span the fields, such as the end of a name, a blank
            // and the start of a model.
            const QString id = s.name + QLatin1Char(' ') + s.model + QLatin1Char(' ') + s.manufacturer;
            if (id.contains(*standVar, Qt::CaseInsensitive))
                return at(s);
        }
        // move stays false here; only the log line tells that the wanted screen was absent.
        ScreenChoice c;
        c.logLine = QStringLiteral("stand screen \"%1\" not found — default screen").arg(*standVar);
        return c;
    }
    return ScreenChoice();
}
