// Feeds arbitrary bytes to everything that reads a request off the wire: the
// framing of a connection (in pieces, as TCP may deliver them, with the
// connection's time-outs) and the request parser, plus the stored-response
// reader of the page cache.
#include "http/httprequest.h"
#include "http/httprequestreader.h"
#include "http/httpresponse.h"
#include "http/httpresponsewriter.h"

#include <QByteArray>
#include <QtGlobal>

namespace {
void silent(QtMsgType, const QMessageLogContext &, const QString &) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(silent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the chunk size, so the same request is framed in
    // many different cuts.
    const int chunk = 1 + data[0] % 64;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    HttpRequestReader reader(4096, 1 << 20);
    HttpRequestReader::Step step = HttpRequestReader::Step::NeedMore;
    for (qsizetype pos = 0; pos < bytes.size() && step == HttpRequestReader::Step::NeedMore; pos += chunk)
        step = reader.feed(bytes.mid(pos, chunk));
    if (step == HttpRequestReader::Step::NeedMore)
        step = reader.timedOut();
    if (step == HttpRequestReader::Step::NeedMore)
        step = reader.timedOut();
    if (step == HttpRequestReader::Step::NeedMore)
        __builtin_trap(); // a reader that waits after two silences would hold a connection forever
    reader.takeContinueRequest();

    HttpRequest request(reader.request());
    (void)request.path();
    (void)request.url().toString();
    (void)request.cookie(QStringLiteral("session"));
    for (const AbstractHttp::Header &h : request.headers())
        (void)h;

    HttpResponse response;
    response.fromByteArray(bytes);
    HttpResponseWriter::addDefaultHeaders(&response);
    (void)HttpResponseWriter::serialize(response);
    HttpResponse again;
    again.fromByteArray(response.toByteArray());
    if (again.body() != response.body() || again.status() != response.status())
        __builtin_trap(); // the page cache would serve something else than it stored
    return 0;
}
