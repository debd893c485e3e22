#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <optional>

class QXmlStreamReader;

// The launcher's XML node: an element of a document, children by index in
// document order. Nodes handed out by a node share its document. A node is
// used on one thread only.
class Xml {
public:
    // Deeper documents do not parse. The launcher's files are a few levels
    // deep; the bound keeps every walk over a tree far from the stack's end,
    // on worker threads too.
    static constexpr int kMaxDepth = 256;
    // Documents with more nodes (elements and texts) do not parse either:
    // each node costs a few hundred bytes in memory, so a few bytes of text
    // per node would make any answer within the size bound costly. A file
    // list of 100,000 entries holds about 700,000, or 1,100,000 with two
    // further fields per entry.
    static constexpr qint64 kMaxNodes = 1'500'000;
    // Larger documents do not parse: no file of the launcher comes near, and
    // the answers it keeps are bounded the same way when they arrive.
    static constexpr qint64 kMaxDocumentSize = 32 * 1024 * 1024;

    Xml();

    // After a failed load the node is empty: no tag, no children. A document
    // beyond any of the bounds above is one that does not parse.
    bool LoadXmlFile(const QString &fileName);
    bool LoadXml(const QString &xmlData);
    // The content of the root's first child with `tag` in the file: what
    // LoadXmlFile and FindChild would give, without building the tree. The
    // document is read to its end, so that one breaking anywhere (a cut
    // answer, something after the root) gives the empty text, as it does
    // once loaded whole. Empty too when there is no such child.
    static QString readChildContent(const QString &fileName, const QString &tag);

    int NumChildren() const;
    Xml GetChild(int index) const;
    std::optional<Xml> FindChild(const QString &tagPath) const;
    std::optional<Xml> GetChildWithTag(const QString &tagPath) const { return FindChild(tagPath); }
    QString GetChildTagByIndex(int index) const;
    QString GetChildContentByIndex(int index) const;
    // Each child's text under its tag, one level deep: a repeated tag keeps
    // its last text, and a child with children of its own gives its text.
    QMap<QString, QString> childTexts() const;

    QString Content() const;
    QString Tag() const;
    // On a new node this makes it the root of a document with that tag.
    void SetTag(const QString &tag);
    Xml NewChild2(const QString &tagPath, const QString &content);

    QString GetXml() const;

private:
    Xml(QSharedPointer<QDomDocument> document, QDomElement element);
    bool load(QXmlStreamReader &reader);
    struct Children {
        QVector<QDomElement> elements;
        QHash<QString, qsizetype> firstWithTag; // index into elements
    };
    const Children &children() const;
    const QDomElement &childAt(int index) const;

    QSharedPointer<QDomDocument> m_document;
    QDomElement m_element;
    // Built on first access so that walking a list of 100,000 entries by
    // index, or looking up each child's tag in turn, stays linear.
    mutable std::optional<Children> m_children;
};
