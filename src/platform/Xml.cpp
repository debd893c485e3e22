#include "platform/Xml.h"

#include "platform/UnexpectedError.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QXmlStreamReader>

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
    const auto admit = [&nodes](qint64 more) { return (nodes += more) <= Xml::kMaxNodes; };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (++depth > Xml::kMaxDepth || !admit(1 + reader.attributes().size()))
                return {};
            QDomElement element = document->createElement(reader.qualifiedName().toString());
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                element.setAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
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
        case QXmlStreamReader::Characters:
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
    QString text;
    QTextStream stream(&text);
    if (m_element == m_document->documentElement()) {
        // Documents hold elements and texts only (a loaded declaration is not
        // kept), so this declaration is the only one.
        stream << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        m_document->save(stream, 1);
    } else {
        m_element.save(stream, 1);
    }
    return text;
}
