// The queue in a window without a converter beside its program, and the
// option forms' label column after a retranslation.
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QTranslator>
#include <gtest/gtest.h>

#include "tests/app/queue/queue_access.h"
#include "tests/app/queue/queue_util.h"

// Nothing processes events between enqueue() and the checks, so the whole batch must have ended by
// the time enqueue() returns: no row running (-1), none pending.
TEST(app_enqueue, WithoutAConverterEveryRowFails)
{
    QueueCase c;
    c.clip(QStringLiteral("a.lirvo"));
    c.clip(QStringLiteral("b.lirvo"));
    MainWindow w(true);
    QueueTestAccess q(w);
    w.addPaths({c.dir()});
    w.enqueue({0, 1});
    EXPECT_EQ(q.running(), -1);
    EXPECT_TRUE(q.pending().isEmpty());
    EXPECT_EQ(q.failed(), 2);
    // A failed row counts as completed too: 2 failed and 0 done still make 2.
    EXPECT_EQ(q.batchCompleted(), 2);
    const QString error = QStringLiteral("error: converter did not start");
    EXPECT_EQ(q.rowText(), QStringList({error, error}));
    EXPECT_EQ(w.findChild<QLabel *>(QStringLiteral("batchStatusLabel"))->text(),
              QStringLiteral("Finished: 0 done, 0 cancelled, 2 failed"));
}

TEST(app_add_paths, FormLabelsShareTheWidestWidth)
{
    MainWindow w(true);
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral("mainwindow_pseudo"),
                                QCoreApplication::applicationDirPath() + QStringLiteral("/translations")));
    QCoreApplication::installTranslator(&translator);
    // Qt posts the language change to the windows, so it has to be delivered before the labels are
    // measured with their new texts.
    QApplication::processEvents();
    w.alignFormLabels();

    QList<QWidget *> labels;
    // One maximum over all the forms, not one per form, because their label columns must line up
    // with each other.
    int widest = 0;
    for (QFormLayout *form : w.findChildren<QFormLayout *>()) {
        for (int r = 0; r < form->rowCount(); r++) {
            QLayoutItem *item = form->itemAt(r, QFormLayout::LabelRole);
            // A row without a label, such as one whose widget spans both columns, has no item
            // here.
            if (item && item->widget()) {
                labels << item->widget();
                widest = qMax(widest, item->widget()->sizeHint().width());
            }
        }
    }
    // With no labels found, the loop below would check nothing and pass.
    ASSERT_GT(labels.size(), 15);
    bool pseudo = false;
    for (QWidget *label : labels) {
        EXPECT_EQ(label->minimumWidth(), widest) << label->objectName().toStdString();
        // One label with « shows that the widths were compared on translated texts, not on the
        // English ones.
        if (auto *l = qobject_cast<QLabel *>(label))
            pseudo = pseudo || l->text().contains(QStringLiteral("\u00ab"));
    }
    EXPECT_TRUE(pseudo);
    QCoreApplication::removeTranslator(&translator);
}
