#pragma once

#include "fakebackend.h"

#include <QStringList>

// A small front-end shell for the fake backend, made to be cached by the
// agent: a page, its script, a style sheet, an image, and a lazily loaded
// script per shop. The page's script checks that everything arrived, asks
// for a script that was never cached (/shell/lazy/never.js), and writes
// "SHELL:ok;missing=<status>" (":reload" added when the answer is the page
// that reloads itself) or what failed into a <pre id=result>.
struct SampleShell
{
    QString page;            // the page's path
    QStringList staticFiles; // the static files list the backend announces
};
SampleShell addSampleShell(FakeBackend &backend);
