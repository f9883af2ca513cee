// The position control under the preview: a slider over the shown clip's
// frames (its value is a frame index), drawn as a time scale with labels, the
// played part of the track, a band of frame-status marks and a playhead.
// Marks: green checked, grey not checked yet, orange damaged, red dropped
// (gaps in the recorded frame numbers). A tooltip tells what a mark means and
// a click on a mark jumps to its frame.
#pragma once
#include <QAbstractSlider>
#include <QByteArray>
#include <QFont>
#include <QList>
#include <QPair>
#include <QPixmap>
#include <QStaticText>
#include <QString>

class QPainter;

class TimeRuler : public QAbstractSlider {
    Q_OBJECT
public:
    explicit TimeRuler(QWidget *parent = nullptr);

    // The frames of the shown clip: their times in seconds (ascending), their
    // recorded numbers and the clip's duration. Every frame starts unchecked.
    void setFrames(const QList<double> &times, const QList<qint64> &frameNumbers,
                   double duration);
    // Frames below n (limited to the frame count) are checked; damaged
    // frames stay damaged.
    void setChecked(int n);
    // Marks a frame damaged with its damaged and total slice counts; frames
    // outside the clip are ignored.
    void markDamaged(int frame, int damagedSlices, int totalSlices);
    // The 1-based numbers of at most max damaged frames, ascending, joined
    // by ", ".
    QString damagedList(int max) const;

    // Number of frames marked damaged.
    int damagedCount = 0;
    // Number of frames counted as checked by the last setChecked.
    int checkedFrames() const { return checkedCount; }

    // The major ticks the next paint draws: their times and label texts.
    QList<QPair<double, QString>> tickLabels() const;
    // How often the per-column mark cache was built (it is rebuilt only
    // after a change of the frames or their marks and after a resize).
    int markCacheBuilds() const { return cacheBuilds; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void changeEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    struct Geometry {
        double left, top, width, height;  // content rectangle
        double trackY, bandY;             // tops of the track (4 px) and the mark band (6 px)
    };
    Geometry geometry() const;
    double xOf(const Geometry &g, double t) const;
    double frameStep() const;
    int nearestFrame(double x) const;
    // The mark under x: frame and kind (0..3), both -1 when nothing.
    QPair<int, int> hitTest(double x) const;
    // Dropped frames between frame i - 1 and frame i (0 when none is known).
    qint64 droppedBefore(int i) const;
    int firstNotBelow(double t) const;
    // The time between labels for u pixels a second, and the labels' box width.
    double labelStep(double u, double *labelWidth) const;
    void buildMarkCache(const Geometry &g, double step);
    // Paints the track, ticks, labels and marks: all but the playhead.
    void paintLayer(QPainter &p);
    void changedMarks();

    QList<double> times;
    QList<qint64> frameNumbers;
    QByteArray status;                // 0 checked, 1 not checked, 2 damaged
    QList<QPair<int, int>> slices;    // damaged and total slice count
    int checkedCount = 0;
    double duration = 0;
    QByteArray markCache;             // one byte a band column, 255 = no mark
    // Frames with usable times: the leading run of finite, ascending times.
    // Later frames get no marks and are never hit.
    int known = 0;
    int cacheBuilds = 0;
    QList<QStaticText> labelTexts;  // laid out for labelFont
    QFont labelFont;
    QPixmap layer;  // paintLayer's picture, null when it must be painted again
};
