/*
 * Registers a page, its resources and three shop scripts on the fake backend, and returns the
 * page's path with the list of files to announce. The page's script checks the style and the image
 * on load, then fetches the shop script and a script without a route here, and reports both
 * outcomes in one line. Routes, page and list name the same paths, so they change together.
 */
#include "sampleshell.h"

SampleShell addSampleShell(FakeBackend &backend)
{
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
                           "<rect width=\"40\" height=\"20\" fill=\"#2a7\"/></svg>";
    backend.route("GET", "/shell/logo.svg", {200, {{"Content-Type", "image/svg+xml"}}, svg});
    backend.route("GET", "/shell/style.css", {200, {{"Content-Type", "text/css"}}, "#probe { width: 77px; }"});
    // The shop's own script: the first "{*}" of a list entry is the shop.
    const QByteArray lazy = "window.lazyLoaded = true;";
    // Only these three shops have a script; the page takes the shop from its `shop` query
    // parameter and falls back to id1.
    for (const char *shop : {"/shell/lazy/id1.js", "/shell/lazy/id5.js", "/shell/lazy/id12.js"})
        backend.route("GET", QString::fromLatin1(shop), {200, {{"Content-Type", "application/javascript"}}, lazy});
    // The verdict is written after both fetches have ended, so the text stays `pending` until
    // then. The answer for never.js does not count as a failure: it is only appended, so a 503
    // with the refresh tag would read `SHELL:ok;missing=503:reload`, and a rejected fetch
    // `missing=error`.
    const QByteArray script =
        "window.addEventListener('load', async function () {\n"
        "  const failed = [];\n"
        "  if (getComputedStyle(document.getElementById('probe')).width !== '77px') failed.push('css');\n"
        "  const img = document.getElementById('logo');\n"
        "  if (!(img.complete && img.naturalWidth > 0)) failed.push('image');\n"
        "  const shop = new URLSearchParams(location.search).get('shop') || 'id1';\n"
        "  try {\n"
        "    const lazy = await fetch('/shell/lazy/' + shop + '.js');\n"
        "    if (!lazy.ok || !(await lazy.text()).includes('lazyLoaded')) failed.push('lazy');\n"
        "  } catch (e) { failed.push('lazy'); }\n"
        "  let missing = 'none';\n"
        "  try {\n"
        "    const never = await fetch('/shell/lazy/never.js');\n"
        "    const text = await never.text();\n"
        "    missing = never.status + (text.includes('http-equiv=\"refresh\"') ? ':reload' : '');\n"
        "  } catch (e) { missing = 'error'; }\n"
        "  const verdict = (failed.length ? 'SHELL:failed:' + failed.join(',') : 'SHELL:ok') + ';missing=' + missing;\n"
        "  document.title = verdict;\n"
        "  document.getElementById('result').textContent = verdict;\n"
        "});\n";
    backend.route("GET", "/shell/app.js", {200, {{"Content-Type", "application/javascript"}}, script});
    // The script runs in the head before the probe and the image exist, which works because it
    // looks them up only inside its load handler.
    const QByteArray page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>shell</title>\n"
                            "<link rel=\"stylesheet\" href=\"/shell/style.css\">\n"
                            "<script src=\"/shell/app.js\"></script>\n"
                            "</head><body><div id=\"probe\"></div><img id=\"logo\" src=\"/shell/logo.svg\">\n"
                            "<pre id=\"result\">pending</pre></body></html>\n";
    backend.route("GET", "/shell/index.html", {200, {{"Content-Type", "text/html; charset=utf-8"}}, page});
    // The last entry is `{*}` percent-encoded: one pattern stands for the shop scripts instead of
    // three separate paths.
    return {QStringLiteral("/shell/index.html"),
            {QStringLiteral("/shell/index.html"), QStringLiteral("/shell/app.js"), QStringLiteral("/shell/style.css"),
             QStringLiteral("/shell/logo.svg"), QStringLiteral("/shell/lazy/%7B%2A%7D.js")}};
}
