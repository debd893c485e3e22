#include "platform/Xml.h"

#include "platform/UnexpectedError.h"

#include <QFile>
#include <QTextStream>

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
    if (!file.open(QIODevice::ReadOnly)) {
        *this = Xml();
        return false;
    }
    auto document = QSharedPointer<QDomDocument>::create();
    if (!document->setContent(&file)) {
        *this = Xml();
        return false;
    }
    *this = Xml(document, document->documentElement());
    return true;
}

bool Xml::LoadXml(const QString &xmlData)
{
    auto document = QSharedPointer<QDomDocument>::create();
    if (!document->setContent(xmlData)) {
        *this = Xml();
        return false;
    }
    *this = Xml(document, document->documentElement());
    return true;
}

const QVector<QDomElement> &Xml::children() const
{
    if (!m_children) {
        QVector<QDomElement> list;
        for (QDomElement child = m_element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement())
            list.append(child);
        m_children = std::move(list);
    }
    return *m_children;
}

const QDomElement &Xml::childAt(int index) const
{
    const auto &list = children();
    if (index < 0 || index >= list.size())
        throw UnexpectedError(QStringLiteral("XML child index %1 out of range").arg(index));
    return list.at(index);
}

int Xml::NumChildren() const
{
    return int(children().size());
}

Xml Xml::GetChild(int index) const
{
    return Xml(m_document, childAt(index));
}

std::optional<Xml> Xml::FindChild(const QString &tagPath) const
{
    const QDomElement child = m_element.firstChildElement(tagPath);
    if (child.isNull())
        return std::nullopt;
    return Xml(m_document, child);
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
    if (m_children)
        m_children->append(child);
    return Xml(m_document, child);
}

QString Xml::GetXml() const
{
    if (m_element.isNull())
        return {};
    QString text;
    QTextStream stream(&text);
    if (m_element == m_document->documentElement()) {
        stream << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        m_document->save(stream, 1);
    } else {
        m_element.save(stream, 1);
    }
    return text;
}
