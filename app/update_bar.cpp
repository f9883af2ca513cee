// The update bar; see update_bar.h.
#include "app/update_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/updater.h"

namespace {

QPushButton *linkButton(QWidget *parent)
{
    auto *b = new QPushButton(parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel *dot(QWidget *parent) { return new QLabel(QStringLiteral("·"), parent); }

}  // namespace

UpdateBar::UpdateBar(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("updateBar"));
    setStyleSheet(QStringLiteral(
        "#updateBar { background: rgb(22, 52, 84); border-bottom: 1px solid rgb(0, 120, 215); }"
        "#updateBar QLabel { color: rgb(235, 235, 235); }"
        "#updateBar QPushButton { background: transparent; border: none; color: rgb(110, 180, 255); padding: 2px 6px; }"
        "#updateBar QPushButton:hover { text-decoration: underline; }"
        "#updateBar QPushButton:disabled { color: rgb(120, 120, 120); }"));
    text = new QLabel(this);
    // The version comes from the service: never read as markup.
    text->setTextFormat(Qt::PlainText);
    whatsNewButton = linkButton(this);
    updateButton = linkButton(this);
    laterButton = linkButton(this);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->addWidget(text);
    row->addSpacing(8);
    row->addWidget(dot(this));
    row->addWidget(whatsNewButton);
    row->addWidget(dot(this));
    row->addWidget(updateButton);
    row->addWidget(dot(this));
    row->addWidget(laterButton);
    row->addStretch(1);

    connect(whatsNewButton, &QPushButton::clicked, this, &UpdateBar::whatsNew);
    connect(updateButton, &QPushButton::clicked, this, &UpdateBar::update);
    connect(laterButton, &QPushButton::clicked, this, [] { Updater::instance()->later(); });
    retranslate();
}

void UpdateBar::setBusy(bool on)
{
    busy = on;
    setVisible(Updater::instance()->barVisible());
    retranslate();
}

void UpdateBar::retranslate()
{
    text->setText(tr("Version %1 is available").arg(Updater::instance()->offer().version));
    whatsNewButton->setText(tr("What's new"));
    updateButton->setText(tr("Update"));
    laterButton->setText(tr("Later"));
    updateButton->setEnabled(!busy);
    updateButton->setToolTip(busy ? tr("Stop the conversion first") : QString());
    laterButton->setToolTip(tr("Hide for a week"));
}

void UpdateBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QFrame::changeEvent(event);
}
