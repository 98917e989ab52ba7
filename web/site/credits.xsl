<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>
  <xsl:template match="/credits">
    <html>
      <head>
        <meta charset="utf-8"/>
        <title>Open-source components</title>
        <style>
          body { font-family: sans-serif; margin: 2em; }
          table { border-collapse: collapse; }
          th, td { text-align: left; padding: 0.3em 1em 0.3em 0; border-bottom: 1px solid #ccc; }
        </style>
      </head>
      <body>
        <h1>Open-source components</h1>
        <p>This program uses the following components under their licences.</p>
        <table>
          <tr><th>Component</th><th>Licence</th><th>Copyright</th></tr>
          <xsl:for-each select="component">
            <tr>
              <td><a href="{@url}"><xsl:value-of select="@name"/></a></td>
              <td><xsl:value-of select="@licence"/></td>
              <td><xsl:value-of select="copyright"/></td>
            </tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
