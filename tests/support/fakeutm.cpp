/*
 * Answers cheque uploads posted to /xml from a script and stores the document cut out of each one.
 * A document is stored before its answer is chosen, and its position in that list, counted from 1,
 * becomes the number in the url and sign sent back. A test can therefore compute the expected
 * reply for the n-th upload with the same static functions that build it here.
 */
#include "fakeutm.h"

FakeUtm::FakeUtm(QObject *parent)
    : QObject(parent)
{
    m_server.setResponder([this](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
        if (request.path != QLatin1String("/xml"))
            return std::nullopt;
        return answer(request);
    });
}

QString FakeUtm::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
}

QString FakeUtm::urlOf(int n)
{
    return QStringLiteral("https://check.egais.example/?id=doc-%1").arg(n);
}

QString FakeUtm::signOf(int n)
{
    return QStringLiteral("5A1F%1C0DE").arg(n);
}

QByteArray FakeUtm::acceptedBody(int n)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<A><url>" + urlOf(n).toUtf8()
           + "</url><sign>" + signOf(n).toUtf8() + "</sign><ver>2</ver></A>";
}

FakeBackend::Reply FakeUtm::answer(const FakeBackend::Request &request)
{
    // The file part of the upload: between the part's blank line and the
    // closing delimiter.
    const int start = request.body.indexOf("\r\n\r\n");
    // Searched from the end, so a similar sequence inside the document does not cut it short. With
    // the blank line at 100 and the delimiter at 150, the document is the 46 bytes from 104.
    const int end = request.body.lastIndexOf("\r\n--");
    if (start >= 0 && end > start)
        m_documents.append(request.body.mid(start + 4, end - start - 4));
    else
        m_documents.append(QByteArray());
    // Taken after the append, so numbering starts at 1. An upload with no recognisable file part
    // still adds an empty entry and uses up a number.
    const int n = int(m_documents.size());
    // Answers are taken off the front only while more than one is left: {Refuse, Accept} refuses
    // the first upload and accepts all later ones. An empty script accepts.
    const Answer scripted = m_script.isEmpty() ? Answer::Accept : m_script.size() > 1 ? m_script.takeFirst() : m_script.first();
    const FakeBackend::Headers xml{{"Content-Type", "application/xml"}};
    switch (scripted) {
    case Answer::Accept:
        return {200, xml, acceptedBody(n)};
    case Answer::Refuse:
        return {500, xml,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A><error>Марка уже продана</error><ver>2</ver></A>"};
    case Answer::Malformed:
        return {200, xml, "<A><url>https://x</url><sign>"};
    case Answer::NoSign:
        return {200, xml, "<A><url>" + urlOf(n).toUtf8() + "</url></A>"};
    case Answer::NoUrl:
        return {200, xml, "<A><sign>" + signOf(n).toUtf8() + "</sign></A>"};
    case Answer::Silence:
        return {200, {}, {}, 0, false, true};
    case Answer::CutOff: {
        // The first 20 bytes end inside the XML declaration, so this piece alone can't be parsed
        // as a document.
        FakeBackend::Reply reply{200, xml, acceptedBody(n).left(20)};
        reply.tail = acceptedBody(n).mid(20);
        reply.cutAfterBody = true;
        return reply;
    }
    case Answer::Drop:
        return {200, {}, {}, 0, true};
    case Answer::Flood:
        return {200, xml, "<A><url>" + QByteArray(3 << 20, 'u') + "</url><sign>1</sign></A>"};
    }
    return {};
}
