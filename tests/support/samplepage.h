#pragma once

#include "fakebackend.h"

// A small front-end page for the fake backend: an HTML page with three
// scripts, a style sheet and an image, plus `extraFiles` more scripts for
// load tests. Once everything has loaded, the page's last script writes
// "RESULT:ok" (or what failed) into the document title and a <pre id=result>.
// Returns the page's path.
QString addSamplePage(FakeBackend &backend, int extraFiles = 0);
