// The widget-text dump and the text-fit check of the self-tests.
#include "app/widget_texts.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIODevice>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace {

// The problem line quotes at most this many characters of the text.
constexpr int kProblemTextChars = 60;

// One widget, one line: line feeds become a backslash and "n".
QString oneLine(QString s)
{
    return s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// Gives an empty string for objects that have no line in the dump. A supported widget with empty
// text still gets its line, with just the kind; only an untitled menu is left out.
QString widgetTextLine(QObject *o)
{
    if (auto *label = qobject_cast<QLabel *>(o))
        return oneLine(QStringLiteral("label ") + label->text());
    if (auto *button = qobject_cast<QAbstractButton *>(o))
        return oneLine(QStringLiteral("button ") + button->text());
    if (auto *combo = qobject_cast<QComboBox *>(o)) {
        QStringList items;
        // Every entry is listed, not just the selected one, so texts behind the closed list are
        // dumped too.
        for (int i = 0; i < combo->count(); i++)
            items << combo->itemText(i);
        return oneLine(QStringLiteral("combo ") + items.join(QStringLiteral(" | ")));
    }
    if (auto *group = qobject_cast<QGroupBox *>(o))
        return oneLine(QStringLiteral("group ") + group->title());
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(o))
        return oneLine(QStringLiteral("spin ") + spin->text());
    if (auto *menu = qobject_cast<QMenu *>(o)) {
        if (menu->title().isEmpty())
            return QString();
        QStringList actions;
        for (QAction *a : menu->actions())
            actions << a->text();
        return oneLine(QStringLiteral("menu ") + menu->title() + QStringLiteral(": ") + actions.join(QStringLiteral(" | ")));
    }
    return QString();
}

// Both numbers are pixels along one axis: heights for a word-wrapped label, widths for everything
// else. The text fits when available is at least needed.
struct Fit {
    const char *kind = nullptr;  // null: the widget is not measured
    QString text;
    int needed = 0;
    int available = 0;
};

// Fills kind only once a widget is really measured, so each early return, and a widget of another
// class, tells checkTextFit to skip it.
Fit measure(QWidget *w)
{
    Fit fit;
    const QFontMetrics fm(w->font());
    if (auto *label = qobject_cast<QLabel *>(w)) {
        const QString text = label->text();
        // Font metrics would count the tags of rich text as visible characters, so such labels are
        // not measured.
        if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(text) || text.isEmpty())
            return fit;
        if (label->wordWrap()) {
            // A wrapped label adapts to its width, so what can run short is the height its lines
            // take at the current width.
            fit.needed = label->heightForWidth(label->width());
            fit.available = label->height();
        } else {
            // With this policy the label accepts whatever width the layout gives, so being
            // narrower than its text is no problem.
            if (label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
                return fit;
            // The widest line decides: lines of 40 and 70 pixels need 70.
            for (const QString &line : text.split(QLatin1Char('\n')))
                fit.needed = qMax(fit.needed, fm.horizontalAdvance(line));
            fit.available = label->contentsRect().width();
        }
        fit.kind = "label";
        fit.text = text;
    } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        if (button->text().isEmpty())
            return fit;
        fit.kind = "button";
        fit.text = button->text();
        // The size hint already includes the style's padding and any icon, which the bare text
        // width would miss.
        fit.needed = button->sizeHint().width();
        fit.available = button->width();
    } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
        int widest = 0;
        for (int i = 0; i < combo->count(); i++) {
            const int advance = fm.horizontalAdvance(combo->itemText(i));
            // The first entry is taken even at zero width, so the reported text is always that of
            // an existing entry when there is one.
            if (i == 0 || advance > widest) {
                widest = advance;
                fit.text = combo->itemText(i);
            }
        }
        // initFrom() sets only the general widget state; the style also needs to know whether the
        // box is editable and framed to size it.
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        opt.frame = combo->hasFrame();
        fit.kind = "combo";
        // The style adds its frame and arrow to the widest entry, so the box is checked for every
        // entry and not only the current one.
        fit.needed = combo->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, QSize(widest, fm.height()), combo).width();
        fit.available = combo->width();
    } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
        fit.kind = "group";
        fit.text = group->title();
        fit.needed = fm.horizontalAdvance(group->title()) + 16;  // the frame's margins beside the title
        fit.available = group->width();
    }
    return fit;
}

void writeLine(QIODevice *out, const QString &line)
{
    out->write((line + QLatin1Char('\n')).toUtf8());
}

// Returns the problems it wrote, so the counting report can add them up; measurements may be null.
QStringList writeProblems(QWidget *root, QIODevice *out, const QString &tag, QStringList *measurements)
{
    QApplication::processEvents();
    const QStringList problems = checkTextFit(root, measurements);
    for (const QString &p : problems)
        writeLine(out, tag + QStringLiteral(": ") + p);
    return problems;
}

}  // namespace

QStringList dumpWidgetTexts(QWidget *root)
{
    QStringList lines;
    lines << QStringLiteral("title ") + root->windowTitle();
    lines << QStringLiteral("dir %1").arg(root->layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                                       : QStringLiteral("ltr"));
    // Descendants only: root itself gives just the two lines above. Hidden widgets are included,
    // unlike in checkTextFit.
    const QList<QObject *> objects = root->findChildren<QObject *>();
    for (QObject *o : objects) {
        // List items are not QObjects, so the search cannot reach them and they are read through
        // their list.
        if (auto *list = qobject_cast<QListWidget *>(o)) {
            for (int i = 0; i < list->count(); i++)
                lines << QStringLiteral("item ") + list->item(i)->text() + QStringLiteral(" ## ") + list->item(i)->toolTip();
            continue;
        }
        const QString line = widgetTextLine(o);
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

QStringList checkTextFit(QWidget *root, QStringList *measurements)
{
    QStringList problems;
    const QList<QWidget *> widgets = root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // Visibility is judged relative to root, so a root that is not shown itself can still be
        // checked.
        if (!w->isVisibleTo(root) || w->width() <= 0)
            continue;
        const Fit fit = measure(w);
        if (!fit.kind)
            continue;
        const QString kind = QLatin1String(fit.kind);
        // Recorded for widgets that fit as well. The several-argument arg() replaces all places in
        // one pass, so a "%1" inside a widget's text stays as it is.
        if (measurements)
            measurements->append(QStringLiteral("%1\t%2\t%3\t%4")
                                     .arg(kind, oneLine(fit.text), QString::number(fit.needed),
                                          QString::number(fit.available)));
        // An exact fit passes; needing 120 with 119 available is a problem.
        if (fit.available < fit.needed) {
            // The cut comes first; swapping each line feed for one space then keeps the length
            // within the limit.
            QString shown = fit.text.left(kProblemTextChars);
            shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
            problems.append(QStringLiteral("%1 «%2»: нужно %3, есть %4")
                                .arg(kind, shown, QString::number(fit.needed), QString::number(fit.available)));
        }
    }
    return problems;
}

void reportTextFit(QWidget *root, QIODevice *out, const QString &tag)
{
    writeProblems(root, out, tag, nullptr);
}

void reportTextFitCounted(QWidget *root, QIODevice *out, int &problems, const QString &tag)
{
    QStringList measurements;
    // Added to the caller's running count, which is not reset here, so calls for several roots sum
    // up.
    problems += int(writeProblems(root, out, tag, &measurements).size());
    for (const QString &m : measurements)
        writeLine(out, QStringLiteral("w ") + tag + QLatin1Char('\t') + m);
}
