#include "platform/formats/Xml.h"

#include "platform/run/UnexpectedError.h"
#include "platform/formats/XmlScan.h"

#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// The whole document as a tree. QDomDocument::setContent would drop every
// text made only of blanks, so that a field stored as " " came back empty.
class DomBuilder : public XmlScan::Visitor {
public:
    const QSharedPointer<QDomDocument> document = QSharedPointer<QDomDocument>::create();

    void startElement(QStringView tag) override
    {
        // The document itself is the parent of the root; it exists only once
        // the first node has been created, so the root is appended to it
        // directly.
        const QDomElement element = document->createElement(tag.toString());
        m_current = m_current.isNull() ? document->appendChild(element) : m_current.appendChild(element);
    }
    void text(QStringView text, bool cdata) override
    {
        const QString copy = text.toString();
        m_current.appendChild(cdata ? QDomNode(document->createCDATASection(copy)) : document->createTextNode(copy));
    }
    void endElement() override { m_current = m_current.parentNode(); }

private:
    QDomNode m_current;
};

// The text of the root's first child with a tag, as the tree would give it.
// Only that text is kept: the rest of the document is read, not stored.
class FirstChildText : public XmlScan::Visitor {
public:
    explicit FirstChildText(QString tag)
        : m_tag(std::move(tag))
    {
    }
    bool found = false;
    QString content;

    void startElement(QStringView tag) override
    {
        if (++m_depth == 2 && !found && tag == m_tag)
            m_inside = true;
    }
    void text(QStringView text, bool) override
    {
        if (m_inside)
            content += text;
    }
    void endElement() override
    {
        if (m_depth-- == 2 && m_inside) {
            m_inside = false;
            found = true;
        }
    }

private:
    QString m_tag;
    int m_depth = 0;
    bool m_inside = false;
};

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
    QFile file(fileName);
    if (!XmlScan::openDocument(file)) {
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
    DomBuilder builder;
    if (!XmlScan::read(reader, builder)) {
        *this = Xml();
        return false;
    }
    *this = Xml(builder.document, builder.document->documentElement());
    return true;
}

QString Xml::readChildContent(const QString &fileName, const QString &tag)
{
    QFile file(fileName);
    if (!XmlScan::openDocument(file))
        return {};
    QXmlStreamReader reader(&file);
    FirstChildText child(tag);
    // A document that breaks anywhere has no such child, as it has none once
    // loaded whole.
    if (!XmlScan::read(reader, child) || !child.found)
        return {};
    return child.content;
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
