#pragma once

class QMainWindow;
class QUrl;

// The cashier's window with the front end at `frontEnd`, from its module
// (the web engine is loaded with it, and only then). Without the module a
// plain window says why the page is missing, and the log says so too.
QMainWindow *createLauncherWindow(const QUrl &frontEnd);
