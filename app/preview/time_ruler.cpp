/*
 * Draws a time scale with labels, a band of per-frame status marks and a playhead, and turns
 * clicks and drags into the slider's value, which is a frame index. setFrames comes first: it
 * stores the times, resets the marks and finds how many leading times are usable, and the drawing
 * and hit testing of frames keep to those. Changes to marks then go through changedMarks, which
 * drops two caches, the picture of everything but the playhead and the per-column marks, and asks
 * for a repaint. Painting rebuilds what is absent and puts the playhead on top. The slider's range
 * is not set here, so the owner has to match it to the frames.
 */
#include "time_ruler.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Indexed by status, so the order matters; a higher number also wins where several marks share a
// pixel. The status array holds 0 to 2, while 3 is derived from gaps in the frame numbers.
const QColor kMarkColours[4] = {
    QColor(76, 160, 96),   // checked
    QColor(78, 78, 82),    // not checked
    QColor(245, 168, 48),  // damaged
    QColor(200, 58, 48),   // dropped
};

// The least room between two labels, in pixels.
constexpr double kLabelGap = 4;
// Must stay ascending, since labelStep takes the first step that is wide enough.
const double kLabelSteps[] = {0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};

QString twoDigits(qint64 v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// The label of a major tick at t seconds (numbers never follow the locale).
QString tickText(double t, double duration, double labelStep)
{
    // The small addition keeps a rounding error from turning 2.9999999 into second 2.
    const double whole = std::floor(t + 1e-6);
    const qint64 s = qint64(whole);
    // The clip's duration decides the form, not t, so all labels of a ruler match: 65 s reads 1:05
    // in a short clip and 0:01:05 in one of an hour or more.
    QString text = duration >= 3600
        ? QStringLiteral("%1:%2:%3").arg(QString::number(s / 3600), twoDigits(s / 60 % 60), twoDigits(s % 60))
        : QStringLiteral("%1:%2").arg(QString::number(s / 60), twoDigits(s % 60));
    // Half-second steps need a decimal, and whole seconds go without: 0:00.5, then 0:01.
    if (labelStep < 1 && t - whole > 1e-6)
        text += QLatin1Char('.') + QString::number(qRound((t - whole) * 10));
    return text;
}

}  // namespace

TimeRuler::TimeRuler(QWidget *parent) : QAbstractSlider(parent)
{
    setOrientation(Qt::Horizontal);
    setFocusPolicy(Qt::NoFocus);
    setLayoutDirection(Qt::LeftToRight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Replaces the frames and forgets all earlier marks, so checked and damaged states have to be set
// again afterwards.
void TimeRuler::setFrames(const QList<double> &t, const QList<qint64> &numbers, double d)
{
    times = t;
    frameNumbers = numbers;
    // A duration that is not a finite number is no duration.
    duration = std::isfinite(d) ? d : 0;
    // Counts the leading times that are finite and do not go backwards: 0, 0.04, 0.08, 0.02 gives
    // 3. The binary search in firstNotBelow relies on this order.
    known = 0;
    while (known < times.size() && std::isfinite(times[known]) &&
           (known == 0 || times[known] >= times[known - 1]))
        ++known;
    status = QByteArray(times.size(), char(1));
    slices = QList<QPair<int, int>>(times.size(), qMakePair(0, 0));
    checkedCount = 0;
    damagedCount = 0;
    changedMarks();
}

// Marks the first n frames as checked and the rest as not checked, while damaged frames keep their
// mark: n = 3 of 5 frames with frame 1 damaged gives 0, 2, 0, 1, 1.
void TimeRuler::setChecked(int n)
{
    n = qBound(0, n, int(status.size()));
    for (int i = 0; i < status.size(); ++i)
        if (status[i] != 2)
            status[i] = i < n ? 0 : 1;
    checkedCount = n;
    changedMarks();
}

void TimeRuler::markDamaged(int frame, int damagedSlices, int totalSlices)
{
    if (frame < 0 || frame >= status.size())
        return;
    // A frame reported again is not counted twice, but its slice numbers are replaced.
    if (status[frame] != 2)
        ++damagedCount;
    status[frame] = 2;
    slices[frame] = qMakePair(damagedSlices, totalSlices);
    changedMarks();
}

// Lists at most max frames, counted from 1 as in the tooltips: indices 4 and 9 give "5, 10".
QString TimeRuler::damagedList(int max) const
{
    QStringList out;
    for (int i = 0; i < status.size() && out.size() < max; ++i)
        if (status[i] == 2)
            out << QString::number(i + 1);
    return out.join(QStringLiteral(", "));
}

// Both caches depend on the marks, so a new way of changing marks must end here or old colours
// stay on screen.
void TimeRuler::changedMarks()
{
    markCache.clear();
    layer = QPixmap();
    update();
}

QSize TimeRuler::sizeHint() const
{
    return QSize(400, fontMetrics().height() + 36);
}

QSize TimeRuler::minimumSizeHint() const
{
    return QSize(100, sizeHint().height());
}

// Worked out anew on each call from widget size and font. At the hinted height of fh + 36 the
// track starts at fh + 22 and the band at fh + 26, directly below the 4 px track. A widget of 20
// px or less gives a width of 0 or below, which callers must test before dividing by it.
TimeRuler::Geometry TimeRuler::geometry() const
{
    const int fh = fontMetrics().height();
    Geometry g;
    g.left = 10;
    g.top = fh + 4;
    g.width = width() - 20;
    g.height = height() - (fh + 4) - 8;
    const double bottom = g.top + g.height;
    g.trackY = bottom - 6;
    g.bandY = bottom - 2;
    return g;
}

// Maps seconds to a pixel position, held within the ruler: with duration 10 and width 800, 2.5 s
// lies at 10 + 200 = 210.
double TimeRuler::xOf(const Geometry &g, double t) const
{
    if (!(duration > 0))
        return g.left;
    double f = t / duration;
    if (!(f >= 0))  // also NaN
        f = 0;
    if (f > 1)
        f = 1;
    return g.left + g.width * f;
}

// The length of one frame, taken from the first two neighbours with consecutive numbers, because a
// pair with dropped frames between them would give a multiple. Numbers 1, 3, 4 use the times of
// the last two. Without such a pair it is the average over the known frames.
double TimeRuler::frameStep() const
{
    if (known < 2)
        return duration;
    const int pairs = std::min<int>(known, frameNumbers.size());
    for (int i = 1; i < pairs; ++i)
        if (frameNumbers[i] > frameNumbers[i - 1] &&
            quint64(frameNumbers[i]) - quint64(frameNumbers[i - 1]) == 1)
            return times[i] - times[i - 1];
    return duration / known;
}

// The count of numbers absent between frame i - 1 and frame i: 7 followed by 11 gives 3. Numbers
// that repeat or go backwards give 0.
qint64 TimeRuler::droppedBefore(int i) const
{
    if (i <= 0 || i >= frameNumbers.size() || i >= known || frameNumbers[i] <= frameNumbers[i - 1])
        return 0;
    // The difference of two qint64 can exceed their range.
    const quint64 diff = quint64(frameNumbers[i]) - quint64(frameNumbers[i - 1]);
    if (diff > quint64(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(diff) - 1;
}

// The first known frame at or after t, or known itself when all of them lie earlier; callers check
// for that before indexing.
int TimeRuler::firstNotBelow(double t) const
{
    return int(std::lower_bound(times.cbegin(), times.cbegin() + known, t) - times.cbegin());
}

int TimeRuler::nearestFrame(double x) const
{
    const Geometry g = geometry();
    if (known == 0 || !(duration > 0) || g.width <= 0)
        return 0;
    const double t = (x - g.left) / g.width * duration;
    const int i = firstNotBelow(t);
    if (i >= known)
        return known - 1;
    if (i == 0)
        return 0;
    // The closer neighbour wins, and a tie goes to the later frame: between frames at 1 s and 2 s,
    // 1.5 s picks the second.
    return t - times[i - 1] < times[i] - t ? i - 1 : i;
}

// Finds the most serious mark under pixel x and returns its frame and status, or -1, -1. Many
// frames can share a pixel, and a damaged one among them must still be found. For a gap the frame
// is the one after it.
QPair<int, int> TimeRuler::hitTest(double x) const
{
    const Geometry g = geometry();
    QPair<int, int> best(-1, -1);
    if (known == 0 || !(duration > 0) || g.width <= 0 || x < g.left - 2 || x > g.left + g.width + 2)
        return best;
    // A frame that starts up to one step before the pixel can still reach under it, so the search
    // below begins that much earlier.
    const double step = frameStep();
    const double t = (x - g.left) / g.width * duration;
    // Half a pixel in seconds: 100 s over 800 px is 0.125 s per pixel, so t is widened by 0.0625 s
    // each way.
    const double h = duration / g.width / 2;
    const double lo = t - h - 1e-9;
    const double hi = t + h + 1e-9;
    // The first frame after hi is looked at too: the gap before it can lie
    // under x even when the frame itself does not (gaps wider than a pixel).
    for (int i = firstNotBelow(lo - step); i < known; ++i) {
        // The gap runs from the end of the previous frame to the start of this one. It has to be
        // tested before the break below, which may leave on this very frame.
        if (best.second < 3 && droppedBefore(i) > 0 && hi > times[i - 1] + step && times[i] > lo)
            best = qMakePair(i, 3);
        if (times[i] > hi)
            break;
        // The strict comparison keeps the first of several frames with the same status.
        if (times[i] + step > lo && status[i] > best.second)
            best = qMakePair(i, int(status[i]));
    }
    return best;
}

bool TimeRuler::event(QEvent *e)
{
    if (e->type() != QEvent::ToolTip)
        return QAbstractSlider::event(e);
    auto *he = static_cast<QHelpEvent *>(e);
    QPair<int, int> hit(-1, -1);
    // Tooltips belong to the band and 3 px above it. Elsewhere hit stays -1, which leads to an
    // empty text and hides the tooltip.
    if (he->pos().y() >= geometry().bandY - 3)
        hit = hitTest(he->pos().x());
    const int i = hit.first;
    QString text;
    switch (hit.second) {
    case 2:
        // Without a count of damaged slices the text leaves the numbers out.
        text = slices[i].first < 1
            ? tr("Damaged frame %1").arg(i + 1)
            : tr("Damaged frame %1 (%2 of %3 slices)").arg(i + 1).arg(slices[i].first).arg(slices[i].second);
        break;
    case 3: {
        const qint64 n = droppedBefore(i);
        text = n > 1 ? tr("Dropped frames: %1").arg(n) : tr("Dropped frame");
        break;
    }
    case 0:
    case 1:
        text = tr("Frame status: green is OK, orange is damaged, red is dropped, grey is not checked");
        break;
    default:
        break;
    }
    if (text.isEmpty()) {
        QToolTip::hideText();
        e->ignore();
    } else {
        QToolTip::showText(he->globalPos(), text, this);
    }
    return true;
}

void TimeRuler::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !isEnabled() || times.isEmpty()) {
        e->ignore();
        return;
    }
    const QPointF p = e->position();
    // A click on the band jumps to the marked frame under the pointer, which need not be the
    // nearest one. The slider is not set down here, so no drag follows.
    if (p.y() >= geometry().bandY - 3) {
        const QPair<int, int> hit = hitTest(p.x());
        if (hit.first >= 0) {
            setValue(hit.first);
            e->accept();
            return;
        }
    }
    // Set before the value, so that whoever hears of the change already finds the slider down.
    setSliderDown(true);
    setValue(nearestFrame(p.x()));
    e->accept();
}

void TimeRuler::mouseMoveEvent(QMouseEvent *e)
{
    // Follows the mouse only after a press that started a drag.
    if (!isSliderDown()) {
        e->ignore();
        return;
    }
    setValue(nearestFrame(e->position().x()));
    e->accept();
}

void TimeRuler::mouseReleaseEvent(QMouseEvent *e)
{
    if (isSliderDown())
        setSliderDown(false);
    e->accept();
}

void TimeRuler::changeEvent(QEvent *e)
{
    switch (e->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::StyleChange:
    case QEvent::LanguageChange:
        // The mark cache can stay: it holds status numbers by column, not colours, and its width
        // has not changed.
        layer = QPixmap();
        update();
        break;
    default:
        break;
    }
    QAbstractSlider::changeEvent(e);
}

void TimeRuler::resizeEvent(QResizeEvent *e)
{
    // The columns are pixels, so a new width makes the cached marks meaningless.
    markCache.clear();
    layer = QPixmap();
    QAbstractSlider::resizeEvent(e);
}

// Picks the shortest step whose labels fit side by side at u pixels per second: at 10 px/s and a
// label width of 50 px, 2 s gives 20 px and 5 s gives 50 px, so 5 is chosen. The label width
// includes 14 px of room.
double TimeRuler::labelStep(double u, double *labelWidth) const
{
    const QString widest = duration >= 3600 ? QStringLiteral("0:00:00") : QStringLiteral("00:00");
    *labelWidth = fontMetrics().horizontalAdvance(widest) + 14;
    for (double s : kLabelSteps)
        if (s * u >= *labelWidth)
            return s;
    return 3600;
}

QList<QPair<double, QString>> TimeRuler::tickLabels() const
{
    QList<QPair<double, QString>> out;
    const Geometry g = geometry();
    if (times.isEmpty() || !(duration > 0) || g.width <= 0)
        return out;
    double labelWidth;
    const double w = labelStep(g.width / duration, &labelWidth);
    // Ticks closer than a pixel would fill the track (only for absurd
    // durations); none are drawn then.
    if (w * g.width / duration < 1)
        return out;
    // Multiplying by k rather than adding up keeps rounding errors from growing, and the small
    // margin keeps the tick at the very end: duration 10 and step 5 give 0, 5 and 10.
    for (qint64 k = 0; k * w <= duration + 1e-9; ++k)
        out.append(qMakePair(k * w, tickText(k * w, duration, w)));
    return out;
}

// Reduces the frames to one status byte per pixel column, 255 where there is none, so that
// painting costs no more for a long clip. Needs a width above 0, which paintLayer checks first.
void TimeRuler::buildMarkCache(const Geometry &g, double step)
{
    const int columns = int(std::ceil(g.width));
    markCache = QByteArray(columns, char(255));
    ++cacheBuilds;
    auto column = [&](double t) { return (xOf(g, t) - g.left); };
    auto fill = [&](double from, double to, auto &&set) {
        int c0 = std::clamp(int(std::floor(from)), 0, columns - 1);
        // The end is exclusive, so 3.2 to 5.0 fills columns 3 and 4. The next line gives a mark
        // narrower than a column at least one, so it cannot vanish.
        int c1 = std::clamp(int(std::ceil(to)) - 1, 0, columns - 1);
        c1 = std::max(c1, c0);
        for (int c = c0; c <= c1; ++c)
            set(reinterpret_cast<uchar &>(markCache.data()[c]));
    };
    for (int j = 0; j < known; ++j) {
        if (droppedBefore(j) > 0)
            fill(column(times[j - 1] + step), column(times[j]), [](uchar &c) { c = 3; });
        const uchar s = uchar(status[j]);
        fill(column(times[j]), column(std::min(times[j] + step, duration)), [s](uchar &c) {
            // The worst status in a column wins, and a dropped mark is not painted over. The test
            // for 255 comes first because no status is greater than it.
            if (c == 255 || (c != 3 && s > c))
                c = s;
        });
    }
}

void TimeRuler::paintEvent(QPaintEvent *)
{
    // Everything but the playhead changes only with the frames, their marks,
    // the size, the font, the palette or the enabled state; it is kept as a
    // picture between paints, so moving the playhead redraws little.
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // A move to a screen with another pixel ratio also needs a new picture, even if the widget's
    // size is unchanged.
    if (layer.isNull() || layer.size() != pixels || layer.devicePixelRatio() != dpr) {
        layer = QPixmap(pixels);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        QPainter lp(&layer);
        paintLayer(lp);
    }
    QPainter p(this);
    p.drawPixmap(0, 0, layer);
    const Geometry g = geometry();
    if (times.isEmpty() || !(duration > 0) || g.width <= 0)
        return;
    // A value without a usable time has no place on the ruler, so no playhead is drawn.
    const int v = value();
    if (v < 0 || v >= known)
        return;
    const QPalette &pal = palette();
    const QColor hl = isEnabled() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Disabled, QPalette::WindowText);
    const double u = g.width / duration;
    const double step = frameStep();
    const double bandRight = g.left + g.width;
    const double x = xOf(g, times[v]);
    p.fillRect(QRectF(g.left, g.trackY, x - g.left, 4), hl);
    // The box round the current frame is at least 3 px wide, and near the end it moves left to
    // stay within the band.
    const double bw = std::max(step > 0 ? step * u : 0.0, 3.0);
    const double bx = std::min(x, bandRight - bw);
    p.setBrush(Qt::NoBrush);
    // A dark outline round a light one keeps the box visible on any mark colour.
    p.setPen(QPen(QColor(0, 0, 0, 200), 1));
    p.drawRect(QRectF(bx - 2, g.bandY - 2, bw + 3, 6 + 3));
    p.setPen(QPen(QColor(240, 240, 240), 1));
    p.drawRect(QRectF(bx - 1, g.bandY - 1, bw + 1, 6 + 1));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(hl, 2));
    p.drawLine(QPointF(x, g.top), QPointF(x, g.bandY - 7));
    p.setPen(Qt::NoPen);
    p.setBrush(hl);
    p.drawPolygon(QPolygonF({QPointF(x - 5, g.bandY - 8), QPointF(x + 5, g.bandY - 8), QPointF(x, g.bandY - 1)}));
}

void TimeRuler::paintLayer(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    const QPalette &pal = palette();
    const QColor textColour = pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    const QColor tickColour = pal.color(QPalette::Disabled, QPalette::WindowText);
    const Geometry g = geometry();
    const int fh = fontMetrics().height();
    const double bandRight = g.left + g.width;

    // Drawn before the checks, so a ruler without frames still shows its empty track.
    p.fillRect(QRectF(g.left, g.trackY, g.width, 4), pal.color(QPalette::Base).lighter(160));
    if (times.isEmpty() || !(duration > 0) || g.width <= 0)
        return;

    const double u = g.width / duration;
    const double step = frameStep();
    const QList<QPair<double, QString>> labels = tickLabels();
    if (!labels.isEmpty()) {
        double labelWidth;
        const double w = labelStep(u, &labelWidth);
        // One small tick per frame if they are 4 px apart, else five per label step under the same
        // condition, else two. With w = 5 s at 10 px/s and 0.04 s frames, a frame takes 0.4 px but
        // a fifth takes 10 px, so there is one each second.
        double minor = w / 2;
        if (step > 0 && step * u >= 4)
            minor = step;
        else if (w / 5 * u >= 4)
            minor = w / 5;
        if (minor * u >= 1) {
            p.setPen(tickColour);
            for (qint64 k = 0; k * minor <= duration + 1e-9; ++k) {
                const double x = xOf(g, k * minor);
                p.drawLine(QPointF(x, g.trackY - 4), QPointF(x, g.trackY));
            }
        }
        p.setPen(textColour);
        // The laid-out label texts are kept between paints.
        if (labelTexts.size() != labels.size() || labelFont != font())
            labelTexts.clear();
        labelFont = font();
        // Starts at minus the gap so that a first label at 0 passes the test below.
        double drawnRight = -kLabelGap;  // right end of the last label drawn
        for (int k = 0; k < labels.size(); ++k) {
            const double x = xOf(g, labels[k].first);
            p.drawLine(QPointF(x, g.trackY - 9), QPointF(x, g.trackY));
            if (labelTexts.size() <= k) {
                labelTexts.append(QStaticText(labels[k].second));
                labelTexts.last().prepare(QTransform(), labelFont);
            } else if (labelTexts[k].text() != labels[k].second) {
                labelTexts[k].setText(labels[k].second);
                labelTexts[k].prepare(QTransform(), labelFont);
            }
            // Centred on the tick and bottom-aligned in the box above the
            // ticks. The ruler's ends lie only 10 px inside the widget, so a
            // label there moves inwards to stay whole; one that would then
            // run into the label before it is left out.
            const QSizeF size = labelTexts[k].size();
            const double left = std::max(0.0, std::min(x - size.width() / 2, width() - size.width()));
            if (left < drawnRight + kLabelGap)
                continue;
            p.drawStaticText(QPointF(left, fh + 2 - size.height()), labelTexts[k]);
            drawnRight = left + size.width();
        }
    }

    // Marks: frame by frame while a frame is wider than 4 px, else by column.
    if (step * u > 4) {
        // One pixel is left free so that neighbouring frames stay apart.
        const double frameW = std::max(step * u - 1, 1.0);
        for (int j = 0; j < known; ++j) {
            const qint64 gap = droppedBefore(j);
            for (qint64 l = 1; l <= gap; ++l) {
                const double tm = times[j - 1] + l * step;
                // Dropped frames are drawn one step apart until the next real frame. This also
                // ends the loop early when the frame numbers jump by a huge amount.
                if (!(tm < times[j]) || tm >= duration)
                    break;
                p.fillRect(QRectF(xOf(g, tm), g.bandY, frameW, 6), kMarkColours[3]);
            }
            const double x = xOf(g, times[j]);
            const double wj = std::max(std::min(step * u, bandRight - x) - 1, 1.0);
            p.fillRect(QRectF(x, g.bandY, wj, 6), kMarkColours[int(status[j])]);
        }
    } else {
        // A cleared cache has size 0 and so is rebuilt here as well.
        if (markCache.size() != int(std::ceil(g.width)))
            buildMarkCache(g, step);
        // Runs of one colour are drawn as one rectangle.
        const int n = markCache.size();
        for (int c = 0; c < n;) {
            const uchar kind = uchar(markCache[c]);
            int e = c + 1;
            // Columns 0, 0, 0, 2, 2, 255 become two rectangles, 3 and 2 px wide, and the last
            // column stays empty.
            while (e < n && uchar(markCache[e]) == kind)
                ++e;
            if (kind != 255)
                p.fillRect(QRectF(g.left + c, g.bandY, e - c, 6), kMarkColours[kind]);
            c = e;
        }
    }
}
