#pragma once

#include <QString>

class QFile;
class QXmlStreamReader;

// A document read as its reader delivers it, within the bounds of the XML
// node (depth, nodes, text, no document type), element by element and text by
// text as the launcher's documents hold them. Both the whole load and the
// read that stops at one element go through here, so that they take the same
// texts and refuse the same documents.
namespace XmlScan {

class Visitor {
public:
    virtual ~Visitor() = default;
    // Each returns false to end the read there.
    virtual bool startElement(const QString &tag) = 0;
    // A text of the current element. A text made only of blanks is kept
    // where it is an element's whole content; elsewhere it is layout and
    // never comes here.
    virtual bool text(const QString &text, bool cdata) = 0;
    virtual bool endElement() = 0;
};

enum class Outcome {
    Whole,   // the document was read to its end
    Stopped, // the visitor ended the read; nothing after that was looked at
    Refused, // not well-formed, beyond a bound, with a document type, or without a root
};

Outcome read(QXmlStreamReader &reader, Visitor &visitor);

// Opens `file` for reading when it is a plain file within the size bound:
// a pipe or a device put in a file's place would never end, or hold the
// launcher before it even began.
bool openDocument(QFile &file);

} // namespace XmlScan
