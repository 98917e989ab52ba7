UseXmlParser() function OnXMLParsed() meta:Set("artist", XPath("string(artist)")) meta:Set("title", XPath("string(title)")) end
