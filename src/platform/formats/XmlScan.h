#pragma once

#include <QString>

class QFile;
class QXmlStreamReader;

// A document read as its reader delivers it, within the bounds of the XML
// node (depth, nodes, text, no document type), element by element and text by
// text as the launcher's documents hold them. Both the whole load and the
// read of one element without the tree go through here, so that they take
// the same texts and refuse the same documents.
namespace XmlScan {

// What the reader delivers is only valid during the call: a visitor that
// keeps it copies it.
class Visitor {
public:
    virtual ~Visitor() = default;
    virtual void startElement(QStringView tag) = 0;
    // A text of the current element. A text made only of blanks is kept
    // where it is an element's whole content; elsewhere it is layout and
    // never comes here.
    virtual void text(QStringView text, bool cdata) = 0;
    virtual void endElement() = 0;
};

// Whether the document was read to its end within the bounds. False when it
// is not well-formed, goes beyond a bound, declares a document type or has
// no root: the visitor may have been told of a part of it by then.
bool read(QXmlStreamReader &reader, Visitor &visitor);

// Opens `file` for reading when it is a plain file within the size bound:
// a pipe or a device put in a file's place would never end, or hold the
// launcher before it even began.
bool openDocument(QFile &file);

} // namespace XmlScan
