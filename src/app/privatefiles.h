#pragma once

#include <QString>

// The agent's files hold the cashier's backend session, the remembered
// cashiers, every sale and the logs: they belong to the agent's user alone.
namespace PrivateFiles {

// From now on the process creates files 0600 and folders 0700 (umask 077).
void restrictNewFiles();

// Tightens `path` and everything below it that an earlier run (or an older
// version) left open to others: files to 0600, folders to 0700, each change
// logged as a warning. Returns how many entries were changed.
int tighten(const QString &path);

} // namespace PrivateFiles
