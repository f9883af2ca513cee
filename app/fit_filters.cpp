// The layout event filters; see fit_filters.h.
#include "app/fit_filters.h"

#include <QEvent>
#include <QLayout>

namespace {

// Both filters recompute the kept widget's minimum height whenever the watched widget is resized
// or asks for a new layout, and do nothing once the kept widget is gone.
bool sizeEvent(const QEvent *e)
{
    return e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest;
}

}  // namespace

bool FitHeight::eventFilter(QObject *watched, QEvent *e)
{
    auto *w = qobject_cast<QWidget *>(watched);
    if (w && kept && sizeEvent(e) && kept->layout()) {
        const int h = kept->layout()->totalHeightForWidth(w->width());
        if (h > 0)
            kept->setMinimumHeight(h);
    }
    return false;
}

bool WrapFit::eventFilter(QObject *, QEvent *e)
{
    if (kept && sizeEvent(e) && kept->width() > 0) {
        const int h = kept->heightForWidth(kept->width());
        // A widget whose height does not depend on its width answers -1 and keeps its minimum.
        if (h > 0 && h != kept->minimumHeight())
            kept->setMinimumHeight(h);
    }
    return false;
}
