#include "platform/formats/XmlScan.h"

#include "platform/formats/Xml.h"

#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>
#include <QXmlStreamReader>

namespace XmlScan {

bool read(QXmlStreamReader &reader, Visitor &visitor)
{
    // Tags are taken as written, prefix and all. A document that uses a
    // prefix declared on an ancestor hands out tags that a new document may
    // hold without that declaration (a stored user record), and such a file
    // must load again.
    reader.setNamespaceProcessing(false);
    // Whether each open element has content yet, innermost last.
    QVarLengthArray<bool, 32> hasContent;
    bool rootSeen = false;
    QString blanks;
    qint64 nodes = 0;
    qint64 characters = 0;
    const auto admit = [&nodes](qint64 more) { return (nodes += more) <= Xml::kMaxNodes; };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (hasContent.size() >= Xml::kMaxDepth || !admit(1))
                return false;
            if (!hasContent.isEmpty())
                hasContent.back() = true;
            hasContent.append(false);
            rootSeen = true;
            blanks.clear();
            // Attributes are never read.
            visitor.startElement(reader.qualifiedName());
            break;
        case QXmlStreamReader::EndElement:
            if (!blanks.isEmpty() && !hasContent.back()) {
                if (!admit(1))
                    return false;
                visitor.text(blanks, false);
            }
            blanks.clear();
            hasContent.removeLast();
            visitor.endElement();
            break;
        case QXmlStreamReader::DTD:
            // None of the launcher's documents declares a type; entities
            // declared there would let a small answer expand without bound.
            return false;
        case QXmlStreamReader::Characters:
            // Counted as they come, blanks included: the text a document
            // expands to stays within the size bound.
            if ((characters += reader.text().size()) > Xml::kMaxDocumentSize)
                return false;
            if (!reader.isCDATA() && reader.isWhitespace()) {
                blanks += reader.text();
                break;
            }
            // Text outside the root is no document.
            if (hasContent.isEmpty() || !admit(1))
                return false;
            hasContent.back() = true;
            visitor.text(reader.text(), reader.isCDATA());
            break;
        default:
            break;
        }
    }
    return !reader.hasError() && rootSeen;
}

bool openDocument(QFile &file)
{
    return QFileInfo(file.fileName()).isFile() && file.open(QIODevice::ReadOnly)
        && file.size() <= Xml::kMaxDocumentSize;
}

} // namespace XmlScan
