// Saving the pictures of the self-test runs and the guide's shots: a picture
// file is whole or absent. Plain functions; any thread that may use QImage.
#pragma once

class QImage;
class QString;

// Saves image in the format that the ending of path selects, or in format
// when one is given; false when it could not be saved. The picture is
// encoded before the file is touched, and a file that a failed write cut
// short (a full disk, a file-size limit) is removed: a failed save leaves no
// file, never a broken picture.
bool savePicture(const QImage &image, const QString &path, const char *format = nullptr);
