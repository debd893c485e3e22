#include "platform/Xml.h"

#include "platform/UnexpectedError.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// QDomDocument::setContent drops every text made only of blanks, so a field
// stored as " " would come back empty. This reader keeps such a text where it
// is an element's whole content; blanks between elements are layout and go.
QSharedPointer<QDomDocument> parseDocument(QXmlStreamReader &reader)
{
    auto document = QSharedPointer<QDomDocument>::create();
    // The document itself is the parent of the root; it exists only once the
    // first node has been created, so the root is appended to it directly.
    QDomNode current;
    QString blanks;
    int depth = 0;
    qint64 nodes = 0;
    qint64 characters = 0;
    const auto admit = [&nodes](qint64 more) { return (nodes += more) <= Xml::kMaxNodes; };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Attributes are never read, so they are not kept either.
            if (++depth > Xml::kMaxDepth || !admit(1))
                return {};
            QDomElement element = document->createElement(reader.qualifiedName().toString());
            current = current.isNull() ? document->appendChild(element) : current.appendChild(element);
            blanks.clear();
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!blanks.isEmpty() && !current.hasChildNodes()) {
                if (!admit(1))
                    return {};
                current.appendChild(document->createTextNode(blanks));
            }
            blanks.clear();
            current = current.parentNode();
            --depth;
            break;
        case QXmlStreamReader::DTD:
            // None of the launcher's documents declares a type; entities
            // declared there would let a small answer expand without bound.
            return {};
        case QXmlStreamReader::Characters:
            // Counted as they come, blanks included: the text a document
            // expands to stays within the size bound.
            if ((characters += reader.text().size()) > Xml::kMaxDocumentSize)
                return {};
            if (!reader.isCDATA() && reader.isWhitespace()) {
                blanks += reader.text();
                break;
            }
            if (!admit(1))
                return {};
            if (reader.isCDATA())
                current.appendChild(document->createCDATASection(reader.text().toString()));
            else
                current.appendChild(document->createTextNode(reader.text().toString()));
            break;
        default:
            break;
        }
    }
    if (reader.hasError() || document->documentElement().isNull())
        return {};
    return document;
}

// A carriage return written as it is would come back as a line feed, since
// a reader joins line ends: it is written as a character reference.
void writeText(QXmlStreamWriter &writer, const QString &text)
{
    const QStringList pieces = text.split(QLatin1Char('\r'));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            writer.writeEntityReference(QStringLiteral("#xd"));
        if (!pieces.at(i).isEmpty())
            writer.writeCharacters(pieces.at(i));
    }
}

} // namespace

Xml::Xml()
    : m_document(QSharedPointer<QDomDocument>::create())
{
}

Xml::Xml(QSharedPointer<QDomDocument> document, QDomElement element)
    : m_document(std::move(document))
    , m_element(std::move(element))
{
}

bool Xml::LoadXmlFile(const QString &fileName)
{
    // Only a plain file: a pipe or a device put in a file's place would never
    // end, or hold the launcher before it even began.
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxDocumentSize) {
        *this = Xml();
        return false;
    }
    QXmlStreamReader reader(&file);
    return load(reader);
}

bool Xml::LoadXml(const QString &xmlData)
{
    // Counted in characters: at most the bytes they came from.
    if (xmlData.size() > kMaxDocumentSize) {
        *this = Xml();
        return false;
    }
    QXmlStreamReader reader(xmlData);
    return load(reader);
}

bool Xml::load(QXmlStreamReader &reader)
{
    // Tags are taken as written, prefix and all. A document that uses a
    // prefix declared on an ancestor hands out tags that a new document may
    // hold without that declaration (a stored user record), and such a file
    // must load again.
    reader.setNamespaceProcessing(false);
    const auto document = parseDocument(reader);
    if (!document) {
        *this = Xml();
        return false;
    }
    *this = Xml(document, document->documentElement());
    return true;
}

const Xml::Children &Xml::children() const
{
    if (!m_children) {
        Children list;
        for (QDomElement child = m_element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            const QString tag = child.tagName();
            if (!list.firstWithTag.contains(tag))
                list.firstWithTag.insert(tag, list.elements.size());
            list.elements.append(child);
        }
        m_children = std::move(list);
    }
    return *m_children;
}

const QDomElement &Xml::childAt(int index) const
{
    const auto &list = children().elements;
    if (index < 0 || index >= list.size())
        throw UnexpectedError(QStringLiteral("XML child index %1 out of range").arg(index));
    return list.at(index);
}

int Xml::NumChildren() const
{
    return int(children().elements.size());
}

Xml Xml::GetChild(int index) const
{
    return Xml(m_document, childAt(index));
}

std::optional<Xml> Xml::FindChild(const QString &tagPath) const
{
    const auto &list = children();
    const auto found = list.firstWithTag.constFind(tagPath);
    if (found == list.firstWithTag.cend())
        return std::nullopt;
    return Xml(m_document, list.elements.at(*found));
}

QString Xml::GetChildTagByIndex(int index) const
{
    return childAt(index).tagName();
}

QString Xml::GetChildContentByIndex(int index) const
{
    return childAt(index).text();
}

QMap<QString, QString> Xml::childTexts() const
{
    QMap<QString, QString> texts;
    for (const QDomElement &child : children().elements)
        texts.insert(child.tagName(), child.text());
    return texts;
}

QString Xml::Content() const
{
    return m_element.text();
}

QString Xml::Tag() const
{
    return m_element.tagName();
}

void Xml::SetTag(const QString &tag)
{
    if (m_element.isNull()) {
        m_element = m_document->createElement(tag);
        m_document->appendChild(m_element);
    } else {
        m_element.setTagName(tag);
    }
}

Xml Xml::NewChild2(const QString &tagPath, const QString &content)
{
    QDomElement child = m_document->createElement(tagPath);
    child.appendChild(m_document->createTextNode(content));
    m_element.appendChild(child);
    if (m_children) {
        if (!m_children->firstWithTag.contains(tagPath))
            m_children->firstWithTag.insert(tagPath, m_children->elements.size());
        m_children->elements.append(child);
    }
    return Xml(m_document, child);
}

QString Xml::GetXml() const
{
    if (m_element.isNull())
        return {};
    // A stream writer escapes in one pass (the DOM's own writer takes time
    // that grows with the square of the characters to escape), and the walk
    // keeps no stack of calls.
    QString body;
    QXmlStreamWriter writer(&body);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    const QDomNode top = m_element;
    QDomNode node = top;
    while (true) {
        if (node.isElement()) {
            writer.writeStartElement(node.toElement().tagName());
            if (node.hasChildNodes()) {
                node = node.firstChild();
                continue;
            }
            writer.writeEndElement();
        } else if (node.isCharacterData()) {
            writeText(writer, node.nodeValue());
        }
        while (node != top && node.nextSibling().isNull()) {
            node = node.parentNode();
            writer.writeEndElement();
        }
        if (node == top)
            break;
        node = node.nextSibling();
    }
    // The writer starts with a line end of its own.
    if (body.startsWith(QLatin1Char('\n')))
        body.remove(0, 1);
    body += QLatin1Char('\n');
    if (m_element != m_document->documentElement())
        return body;
    // Documents hold elements and texts only (a loaded declaration is not
    // kept), so this declaration is the only one.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + body;
}
