// Saving a picture whole or not at all; see picture_file.h.
#include "app/picture_file.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

bool savePicture(const QImage &image, const QString &path, const char *format)
{
    if (image.isNull() || path.isEmpty())
        return false;
    const QByteArray kind = format ? QByteArray(format).toLower() : QFileInfo(path).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(kind))
        return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, kind);
    if (!writer.write(image))
        return false;
    buffer.close();

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (written && file.error() == QFileDevice::NoError)
        return true;
    // Only a plain file of that name goes: not what a link points at, nor a
    // device.
    const QFileInfo made(path);
    if (made.isFile() && !made.isSymLink())
        QFile::remove(path);
    return false;
}
