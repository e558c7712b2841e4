// The XML node library: a node is a small handle; copies share the node.
#pragma once

#include <memory>

class XMLNode {
  public:
    XMLNode();
    XMLNode(const XMLNode& other);
    XMLNode& operator=(const XMLNode& other);
    ~XMLNode();

    static XMLNode createXMLTopNode(const char* name, char isDeclaration);
    XMLNode addChild(const char* name, char isDeclaration, int position);
    XMLNode addChild(XMLNode child, int position);
    void addText(const char* text, int position);
    bool isEmpty() const;
    char* createXMLString(int format, int* size) const;

    struct Impl;

  private:
    explicit XMLNode(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> mImpl;
};

void freeXMLString(char* text);
