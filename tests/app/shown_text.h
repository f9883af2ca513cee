// The text a user sees in a label or a tooltip: Qt reads a text as markup
// when its format is rich, or automatic and the text looks like markup (a
// known tag or "&lt;" before the first line feed); then tags vanish and
// entities turn into characters.
#pragma once

#include <QLabel>
#include <QString>
#include <QTextDocumentFragment>

inline QString shownText(const QString &text, Qt::TextFormat format = Qt::AutoText)
{
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

inline QString shownText(const QLabel *label)
{
    return shownText(label->text(), label->textFormat());
}
