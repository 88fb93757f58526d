/*
 * Registers a page and all its resources as fixed routes on the fake backend, then returns the
 * page's path. The script tags are collected while their routes are made, so the page asks for
 * exactly the scripts that exist. In the browser each resource leaves a trace, such as a variable,
 * a width or an image size, and the final script checks these traces on the load event.
 */
#include "samplepage.h"

namespace {
// 1x1 transparent PNG.
const QByteArray Png = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
} // namespace

QString addSamplePage(FakeBackend &backend, int extraFiles)
{
    const FakeBackend::Headers js{{"Content-Type", "application/javascript"}};
    QByteArray scripts;
    // Each script sets a flag of its own, loaded1 to loaded3, so one missing script is enough for
    // the page to report `scripts`.
    for (int i = 1; i <= 3; ++i) {
        backend.route("GET", QStringLiteral("/static/app%1.js").arg(i),
                      {200, js, QStringLiteral("window.loaded%1 = true;").arg(i).toUtf8()});
        scripts += QStringLiteral("<script src=\"/static/app%1.js\"></script>\n").arg(i).toUtf8();
    }
    // Each extra script adds one to a shared counter, which the page compares with extraFiles. The
    // 2048 spaces only give the file some weight.
    for (int i = 0; i < extraFiles; ++i) {
        backend.route("GET", QStringLiteral("/static/extra%1.js").arg(i),
                      {200, js, "window.extra = (window.extra || 0) + 1;\n" + QByteArray(2048, ' ')});
        scripts += QStringLiteral("<script src=\"/static/extra%1.js\"></script>\n").arg(i).toUtf8();
    }
    // An empty div would otherwise take the width of its container, so 123px shows that the style
    // sheet was applied.
    backend.route("GET", "/static/style.css", {200, {{"Content-Type", "text/css"}}, "#probe { width: 123px; }"});
    backend.route("GET", "/static/pixel.png", {200, {{"Content-Type", "image/png"}}, Png});

    // The load event comes after the style sheet, the scripts and the image, so the checks need no
    // waiting. The expected count is written into the page here; with no extra files the counter
    // is undefined, reads as 0 and matches. If the last script never runs, the result stays
    // `pending`.
    const QByteArray page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                            "<link rel=\"stylesheet\" href=\"/static/style.css\">\n"
                            + scripts
                            + "</head><body><div id=\"probe\"></div><img id=\"pixel\" src=\"/static/pixel.png\">\n"
                              "<pre id=\"result\">pending</pre>\n<script>\n"
                              "window.addEventListener('load', function () {\n"
                              "  var failed = [];\n"
                              "  if (!(window.loaded1 && window.loaded2 && window.loaded3)) failed.push('scripts');\n"
                              "  if ((window.extra || 0) !== "
                            + QByteArray::number(extraFiles)
                            + ") failed.push('extra');\n"
                              "  if (getComputedStyle(document.getElementById('probe')).width !== '123px') failed.push('css');\n"
                              "  var img = document.getElementById('pixel');\n"
                              "  if (!(img.complete && img.naturalWidth === 1)) failed.push('image');\n"
                              "  var text = failed.length ? 'RESULT:failed:' + failed.join(',') : 'RESULT:ok';\n"
                              "  document.title = text;\n"
                              "  document.getElementById('result').textContent = text;\n"
                              "});\n</script></body></html>\n";
    backend.route("GET", "/page.html", {200, {{"Content-Type", "text/html; charset=utf-8"}}, page});
    return QStringLiteral("/page.html");
}
