// One guide shot on a real X display: a dialog's e-mail label masked in the
// picture (compared with a render of the placeholder) and listed without its
// text; the element lines of a small window in their fixed kind order, cut
// to the shot; and the frame a window manager announces through
// _NET_FRAME_EXTENTS widening the shot.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/guide.h"
#include "app/section.h"

namespace
{

void settle()
{
    for (int i = 0; i < 20; i++) {
        QApplication::processEvents();
        QTest::qWait(25);
    }
}

// The lines of a shot's element list, split into kind, four numbers and text.
struct Line {
    QString kind;
    QRect box; // left, top and exclusive right, bottom as a rectangle
    QString text;
};

QList<Line> readLines(const QString &path)
{
    QList<Line> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray all = f.readAll();
    EXPECT_FALSE(all.contains('\r'));
    for (const QByteArray &raw : all.split('\n')) {
        if (raw.isEmpty())
            continue;
        const QString s = QString::fromUtf8(raw);
        const QStringList parts = s.split(QLatin1Char(' '));
        EXPECT_GE(parts.size(), 6) << s.toStdString();
        if (parts.size() < 6)
            continue;
        Line l;
        l.kind = parts[0];
        l.box = QRect(QPoint(parts[1].toInt(), parts[2].toInt()),
                      QPoint(parts[3].toInt() - 1, parts[4].toInt() - 1));
        l.text = s.section(QLatin1Char(' '), 5);
        out << l;
    }
    return out;
}

QStringList kinds(const QList<Line> &lines)
{
    QStringList k;
    for (const Line &l : lines)
        k << l.kind + QLatin1Char(':') + l.text;
    return k;
}

QRect globalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

bool onX()
{
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

} // namespace

// A dialog that shows an address: its label is painted over with the
// placeholder in the label's font and colours, and listed with an empty text.
TEST(app_guide_shot, AddressLabelsAreMasked)
{
    ASSERT_TRUE(onX());
    QTemporaryDir dir;
    QMainWindow main;
    main.setCentralWidget(new QPushButton(QStringLiteral("Go")));
    main.setGeometry(40, 40, 500, 300);
    main.show();
    QDialog dialog(&main);
    auto *box = new QVBoxLayout(&dialog);
    auto *mail = new QLabel(QStringLiteral("a@b.example"));
    auto *plain = new QLabel(QStringLiteral("Plain &text"));
    auto *check = new QCheckBox(QStringLiteral("Box"));
    auto *tool = new QToolButton;
    tool->setToolTip(QStringLiteral("Tool tip"));
    auto *close = new QPushButton(QStringLiteral("Close"));
    for (QWidget *w :
         {(QWidget *)mail, (QWidget *)plain, (QWidget *)check, (QWidget *)tool, (QWidget *)close})
        box->addWidget(w);
    mail->setFixedSize(260, 40);
    dialog.move(120, 90);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 30000));
    settle();

    ShotContext ctx;
    ctx.scene.window = &main;
    ctx.folder = dir.path();
    const QRect area = dialog.frameGeometry();
    writeShot(&ctx, QStringLiteral("mail"), &dialog, area, QRect());
    EXPECT_EQ(ctx.written, QStringList{QStringLiteral("mail")});

    QImage picture(dir.filePath(QStringLiteral("mail.png")));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), area.size());
    const QList<Line> lines = readLines(dir.filePath(QStringLiteral("mail.raw.txt")));
    // The main window's parts come first, then the dialog's, kind by kind.
    EXPECT_EQ(kinds(lines),
              (QStringList{QStringLiteral("tip:Tool tip"), QStringLiteral("check:Box"),
                           QStringLiteral("btn:Close"), QStringLiteral("label:"),
                           QStringLiteral("label:Plain text"), QStringLiteral("popup:")}));
    const QRect mailBox = globalRect(mail).translated(-area.topLeft());
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[3].box, mailBox);

    // The placeholder as the label would draw it, against the picture.
    QImage reference(mailBox.size(), QImage::Format_RGB32);
    {
        QPainter p(&reference);
        p.fillRect(reference.rect(), mail->palette().color(QPalette::Window));
        p.setFont(mail->font());
        p.setPen(mail->palette().color(QPalette::WindowText));
        p.drawText(reference.rect(), Qt::AlignLeft | Qt::AlignVCenter, maskedAddress());
    }
    QImage shown = picture.copy(mailBox).convertToFormat(QImage::Format_RGB32);
    int differ = 0;
    int inked = 0;
    for (int y = 0; y < reference.height(); y++) {
        for (int x = 0; x < reference.width(); x++) {
            const QRgb a = shown.pixel(x, y), b = reference.pixel(x, y);
            if (qAbs(qGray(a) - qGray(b)) > 48)
                differ++;
            if (b != reference.pixel(0, 0))
                inked++;
        }
    }
    EXPECT_GT(inked, 100) << "the placeholder draws something";
    EXPECT_LT(differ, inked / 20) << "the picture shows the placeholder";
    // The address itself is not what the picture shows.
    QImage address = reference.copy();
    {
        QPainter p(&address);
        p.fillRect(address.rect(), mail->palette().color(QPalette::Window));
        p.setFont(mail->font());
        p.setPen(mail->palette().color(QPalette::WindowText));
        p.drawText(address.rect(), Qt::AlignLeft | Qt::AlignVCenter, mail->text());
    }
    int same = 0, addressInk = 0;
    for (int y = 0; y < address.height(); y++)
        for (int x = 0; x < address.width(); x++)
            if (address.pixel(x, y) != address.pixel(0, 0)) {
                addressInk++;
                same += shown.pixel(x, y) == address.pixel(x, y);
            }
    EXPECT_LT(same, addressInk * 3 / 4);
}

// The main window's elements: form rows (a field standing for its combo
// box, rows with a hidden or empty label left out), section headers, the
// panel's view, areas, menu entries, buttons; cut to the shot; tiny or
// outside elements dropped; the owner last.
TEST(app_guide_shot, WindowElementsInKindOrder)
{
    ASSERT_TRUE(onX());
    QTemporaryDir dir;
    QMainWindow main;
    main.menuBar()->addMenu(QStringLiteral("&File"));
    main.menuBar()->addMenu(QStringLiteral("Help"))->menuAction()->setVisible(false);
    auto *central = new QWidget;
    auto *box = new QVBoxLayout(central);
    auto *scroll = new QScrollArea;
    auto *panel = new QWidget;
    auto *panelBox = new QVBoxLayout(panel);
    auto *form = new QFormLayout;
    auto *combo = new QComboBox;
    combo->addItem(QStringLiteral("one"));
    auto *wrapped = new QWidget;
    auto *wrappedBox = new QVBoxLayout(wrapped);
    auto *hiddenCombo = new QComboBox;
    auto *innerCombo = new QComboBox;
    wrappedBox->addWidget(hiddenCombo);
    wrappedBox->addWidget(innerCombo);
    hiddenCombo->hide();
    form->addRow(QStringLiteral("Format"), combo);
    form->addRow(QStringLiteral("Rate   &x"), wrapped);
    form->addRow(QString(), new QComboBox);
    auto *hiddenLabel = new QLabel(QStringLiteral("Hidden"));
    form->addRow(hiddenLabel, new QComboBox);
    hiddenLabel->hide();
    panelBox->addLayout(form);
    auto *section = new Section;
    section->setTitle(QStringLiteral("Output"));
    panelBox->addWidget(section);
    auto *closedSection = new Section;
    closedSection->setTitle(QStringLiteral("Gone"));
    closedSection->hide();
    panelBox->addWidget(closedSection);
    scroll->setWidget(panel);
    scroll->setWidgetResizable(true);
    auto *queue = new QWidget;
    queue->setMinimumHeight(40);
    auto *tiny = new QWidget;
    tiny->setFixedSize(3, 20);
    auto *button = new QPushButton(QStringLiteral("Convert"));
    box->addWidget(scroll);
    box->addWidget(queue);
    box->addWidget(tiny);
    box->addWidget(button);
    main.setCentralWidget(central);
    main.setGeometry(60, 60, 600, 420);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, 30000));
    settle();

    ShotContext ctx;
    ctx.scene = {&main,
                 {form},
                 {section, closedSection},
                 scroll,
                 {{queue, QStringLiteral("clips")}, {tiny, QStringLiteral("tiny")}}};
    ctx.folder = dir.path();
    // The owner reaches past the shot's right edge and is cut there.
    const QRect frame = windowFrame(&main);
    const QRect owner(frame.right() - 9, frame.top() + 50, 30, 20);
    writeShot(&ctx, QStringLiteral("w"), nullptr, QRect(), owner);
    const QList<Line> lines = readLines(dir.filePath(QStringLiteral("w.raw.txt")));
    EXPECT_EQ(kinds(lines), (QStringList{QStringLiteral("row:Format"), QStringLiteral("row:Rate x"),
                                         QStringLiteral("sec:Output"), QStringLiteral("view:right"),
                                         QStringLiteral("area:clips"), QStringLiteral("menu:File"),
                                         QStringLiteral("btn:Convert"), QStringLiteral("owner:")}));
    QImage picture(dir.filePath(QStringLiteral("w.png")));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), frame.intersected(main.screen()->geometry()).size());
    if (lines.size() == 8) {
        const QPoint o = frame.topLeft();
        // The wrapped field stands for its visible combo box.
        EXPECT_EQ(lines[1].box.right(), globalRect(innerCombo).right() - o.x());
        EXPECT_EQ(lines[6].box, globalRect(button).translated(-o));
        EXPECT_EQ(lines[7].box, QRect(owner.left() - o.x(), owner.top() - o.y(), 10, 20));
    }

    // A window that cannot be written to: no files, the name still counted.
    ctx.folder = dir.filePath(QStringLiteral("missing/deeper"));
    writeShot(&ctx, QStringLiteral("lost"), nullptr, QRect(), QRect());
    EXPECT_EQ(ctx.written, (QStringList{QStringLiteral("w"), QStringLiteral("lost")}));
    EXPECT_FALSE(writeShotList(ctx));
    ctx.folder = dir.path();
    ASSERT_TRUE(writeShotList(ctx));
    QFile list(dir.filePath(QStringLiteral("shots.txt")));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), QByteArray("w\nlost\n"));
}

// A window manager's frame, announced in the window's _NET_FRAME_EXTENTS
// (left, right, top, bottom), widens the shot; a reading that no frame can
// have leaves the window's own frame.
TEST(app_guide_shot, FrameExtentsFromTheXServer)
{
    ASSERT_TRUE(onX());
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t *c = x11->connection();
    QWidget w;
    w.setGeometry(200, 150, 320, 200);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 30000));
    settle();
    const QRect plain = windowFrame(&w);
    EXPECT_EQ(plain, w.frameGeometry());

    static const char kName[] = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(std::strlen(kName)), kName), nullptr);
    ASSERT_NE(atom, nullptr);
    const xcb_atom_t name = atom->atom;
    free(atom);
    const auto announce = [&](std::initializer_list<uint32_t> values) {
        const std::vector<uint32_t> v(values);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(w.winId()), name,
                            XCB_ATOM_CARDINAL, 32, uint32_t(v.size()), v.data());
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // a round trip
    };
    announce({1, 1, 30, 1});
    const QRect client = w.geometry();
    EXPECT_EQ(windowFrame(&w), QRect(client.left() - 1, client.top() - 30, client.width() + 2,
                                     client.height() + 31));

    QTemporaryDir dir;
    ShotContext ctx;
    ctx.scene.window = &w;
    ctx.folder = dir.path();
    writeShot(&ctx, QStringLiteral("framed"), nullptr, QRect(), QRect());
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("framed.png"))).size(),
              QSize(client.width() + 2, client.height() + 31));

    announce({1, 1, 70000, 1});
    EXPECT_EQ(windowFrame(&w), w.frameGeometry());
    announce({1, 1});
    EXPECT_EQ(windowFrame(&w), w.frameGeometry());
}
