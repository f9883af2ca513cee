// Where a conversion writes and how the queue names a second output of the
// same name: the output path the converter's arguments lead to, the numbered
// names ("A_2", or "A (2)" for a CinemaDNG folder), and the time text of the
// window. Pure functions; any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// The file (or, with "--cdng", the folder) a conversion of clipPath with args
// writes: the folder after "-o" joined with the name after "--name" (else the
// name the converter gives the clip, clipOutputName), plus ".mov" unless
// "--cdng". Empty without an "-o" value, for an empty name, and with "--cdng"
// for the name "." or "..", which would name the folder itself or its parent.
QString outputPath(const QString &clipPath, const QStringList &args);

// The name the converter accepts after "--name": not empty, not "." or "..",
// and none of / \ : * ? " < > |.
bool validOutputName(const QString &name);

// The first free numbered output beside outPath for the clip's base name:
// "base (n)" (a folder) when cdng, else "base_n.mov", for n = 2..9999, where
// free means taken() says no. *name receives the name without ".mov". Empty
// when every number is taken or the numbered name is not one the converter
// accepts.
QString numberedOutput(const QString &outPath, const QString &base, bool cdng,
                       const std::function<bool(const QString &path)> &taken, QString *name);

// Seconds as "H:MM:SS", whole seconds truncated toward zero (3725.9 gives
// "1:02:05"). Values below 0 or not a number give "0:00:00"; values above
// 2^53 are cut there.
QString timeText(double seconds);
