#pragma once

#include <QString>

// Finds a file that lies beside the programs: `relative` as given (from the working directory)
// if a readable file is there, else the same path from the program's own directory, so the
// program works however it is started. When neither is readable, `relative` itself, so that
// messages name the path the program looks for.
QString resourcePath(const QString& relative);
