// Reading the texts of a widget tree for the self-tests: a dump of every text
// a user can read, and a check that each text fits its widget. Both only read
// the widgets; GUI thread.
#pragma once

#include <QStringList>

class QIODevice;
class QWidget;

// One line per text-showing widget of root and its descendants (depth first,
// creation order), after a "title" and a "dir" line. Line feeds in labels,
// buttons, combo boxes, group boxes, spin boxes and menus are written as "\n";
// list items are taken as they are.
QStringList dumpWidgetTexts(QWidget *root);

// The visible labels, buttons, combo boxes and group boxes under root whose
// text needs more room than the widget has, one problem line each. When
// measurements is not null, one line per measured widget is appended to it:
// kind, text, needed and available, separated by tabs.
QStringList checkTextFit(QWidget *root, QStringList *measurements);

// Lets pending layouts finish, then writes each problem line of root as
// "<tag>: <problem>" to out (UTF-8, one line feed each).
void reportTextFit(QWidget *root, QIODevice *out, const QString &tag);

// As reportTextFit, adding one to problems for each problem line, then writes
// every measurement as "w <tag>\t<measurement>" after all problem lines.
void reportTextFitCounted(QWidget *root, QIODevice *out, int &problems, const QString &tag);
