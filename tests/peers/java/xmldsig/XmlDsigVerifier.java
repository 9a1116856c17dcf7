import java.io.File;
import java.io.FileInputStream;
import java.io.InputStream;
import java.io.StringReader;
import java.security.Key;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

import javax.xml.crypto.AlgorithmMethod;
import javax.xml.crypto.KeySelector;
import javax.xml.crypto.KeySelectorException;
import javax.xml.crypto.KeySelectorResult;
import javax.xml.crypto.XMLCryptoContext;
import javax.xml.crypto.dsig.Reference;
import javax.xml.crypto.dsig.XMLSignature;
import javax.xml.crypto.dsig.XMLSignatureFactory;
import javax.xml.crypto.dsig.dom.DOMValidateContext;
import javax.xml.crypto.dsig.keyinfo.KeyInfo;
import javax.xml.crypto.dsig.keyinfo.X509Data;
import javax.xml.parsers.DocumentBuilder;
import javax.xml.parsers.DocumentBuilderFactory;

import org.w3c.dom.Attr;
import org.w3c.dom.Document;
import org.w3c.dom.DocumentType;
import org.w3c.dom.NamedNodeMap;
import org.w3c.dom.Node;
import org.w3c.dom.Element;
import org.w3c.dom.NodeList;
import org.xml.sax.InputSource;

/**
 * Verifies the XML signatures of documents with Java's own XML-DSig implementation.
 *
 *   XmlDsigVerifier [--read] CA.pem FILE...
 *
 * Every element's "id" attribute is an ID. The key is the certificate of the signature's
 * X509Data, which must be signed by the CA. For each signature prints "VALID <signature method>
 * <reference URIs>", or "INVALID ..." with what failed; a file that cannot be read or checked
 * gets one line "ERROR <exception>", a line break in it written as a backslash, "u" and its four
 * hexadecimal digits. With several files every line begins with its file's name and a tab;
 * each file is read and checked on its own. Exits 0 when every signature of every file is valid,
 * else 1. External entities are never fetched. With --read each file also gets a
 * line "READ <document>": the document as read (document type, elements with their attributes in
 * name order, text, comments, processing instructions, entity references; signatures left out),
 * every character outside printable ASCII (and the backslash) written as a backslash, "u" and
 * its four hexadecimal digits.
 */
public final class XmlDsigVerifier {
    static final class X509KeySelector extends KeySelector {
        private final X509Certificate ca;

        X509KeySelector(X509Certificate ca) { this.ca = ca; }

        @Override
        public KeySelectorResult select(KeyInfo keyInfo, Purpose purpose, AlgorithmMethod method,
                                        XMLCryptoContext context) throws KeySelectorException {
            if (keyInfo == null) throw new KeySelectorException("no KeyInfo");
            for (Object o : keyInfo.getContent()) {
                if (!(o instanceof X509Data)) continue;
                for (Object c : ((X509Data) o).getContent()) {
                    if (!(c instanceof X509Certificate)) continue;
                    X509Certificate cert = (X509Certificate) c;
                    try {
                        cert.verify(ca.getPublicKey());
                    } catch (Exception e) {
                        throw new KeySelectorException("certificate not signed by the CA", e);
                    }
                    final Key key = cert.getPublicKey();
                    return () -> key;
                }
            }
            throw new KeySelectorException("no X509Certificate");
        }
    }

    static void markIds(Element e) {
        if (e.hasAttribute("id")) e.setIdAttribute("id", true);
        NodeList children = e.getChildNodes();
        for (int i = 0; i < children.getLength(); i++) {
            if (children.item(i) instanceof Element) markIds((Element) children.item(i));
        }
    }

    static final String DSIG = XMLSignature.XMLNS;

    static void escaped(String text, StringBuilder out) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c >= 0x20 && c < 0x7F && c != '\\') out.append(c);
            else out.append(String.format("\\u%04X", (int) c));
        }
    }

    static void read(Node n, StringBuilder out) {
        switch (n.getNodeType()) {
            case Node.DOCUMENT_TYPE_NODE: {
                DocumentType t = (DocumentType) n;
                out.append("<!DOCTYPE ");
                escaped(t.getName(), out);
                out.append(" PUBLIC=");
                escaped(String.valueOf(t.getPublicId()), out);
                out.append(" SYSTEM=");
                escaped(String.valueOf(t.getSystemId()), out);
                out.append('>');
                return;
            }
            case Node.ELEMENT_NODE: {
                if (DSIG.equals(n.getNamespaceURI()) && "Signature".equals(n.getLocalName())) return;
                out.append('<');
                escaped(n.getNodeName(), out);
                NamedNodeMap attributes = n.getAttributes();
                TreeMap<String, String> sorted = new TreeMap<>();
                for (int i = 0; i < attributes.getLength(); i++) {
                    Attr a = (Attr) attributes.item(i);
                    sorted.put(a.getName(), a.getValue());
                }
                for (Map.Entry<String, String> a : sorted.entrySet()) {
                    out.append(' ');
                    escaped(a.getKey(), out);
                    out.append("=\"");
                    escaped(a.getValue(), out);
                    out.append('"');
                }
                out.append('>');
                break;
            }
            case Node.TEXT_NODE:
                escaped(n.getNodeValue(), out);
                return;
            case Node.CDATA_SECTION_NODE:
                out.append("<![CDATA[");
                escaped(n.getNodeValue(), out);
                out.append("]]>");
                return;
            case Node.COMMENT_NODE:
                out.append("<!--");
                escaped(n.getNodeValue(), out);
                out.append("-->");
                return;
            case Node.PROCESSING_INSTRUCTION_NODE:
                out.append("<?");
                escaped(n.getNodeName(), out);
                out.append(' ');
                escaped(n.getNodeValue(), out);
                out.append("?>");
                return;
            case Node.ENTITY_REFERENCE_NODE:
                out.append('&');
                escaped(n.getNodeName(), out);
                out.append(';');
                return;
            default:
                break;
        }
        for (Node c = n.getFirstChild(); c != null; c = c.getNextSibling()) read(c, out);
        if (n.getNodeType() == Node.ELEMENT_NODE) {
            out.append("</");
            escaped(n.getNodeName(), out);
            out.append('>');
        }
    }

    // The lines of one file's verdict.
    static List<String> verify(X509Certificate ca, String file) {
        List<String> lines = new ArrayList<>();
        try {
            DocumentBuilderFactory dbf = DocumentBuilderFactory.newInstance();
            dbf.setNamespaceAware(true);
            dbf.setExpandEntityReferences(false);
            dbf.setFeature("http://apache.org/xml/features/nonvalidating/load-external-dtd", false);
            DocumentBuilder db = dbf.newDocumentBuilder();
            db.setEntityResolver((publicId, systemId) -> new InputSource(new StringReader("")));
            Document doc = db.parse(new File(file));
            if (withReading) {
                StringBuilder reading = new StringBuilder("READ ");
                read(doc, reading);
                lines.add(reading.toString());
            }
            markIds(doc.getDocumentElement());

            NodeList signatures = doc.getElementsByTagNameNS(XMLSignature.XMLNS, "Signature");
            if (signatures.getLength() == 0) lines.add("NO SIGNATURE");
            XMLSignatureFactory factory = XMLSignatureFactory.getInstance("DOM");
            for (int i = 0; i < signatures.getLength(); i++) {
                DOMValidateContext context = new DOMValidateContext(new X509KeySelector(ca), signatures.item(i));
                XMLSignature signature = factory.unmarshalXMLSignature(context);
                boolean valid = signature.validate(context);
                StringBuilder line = new StringBuilder(valid ? "VALID " : "INVALID ");
                line.append(signature.getSignedInfo().getSignatureMethod().getAlgorithm());
                for (Object r : signature.getSignedInfo().getReferences()) {
                    Reference ref = (Reference) r;
                    line.append(' ').append(ref.getURI()).append(ref.validate(context) ? "" : "(digest mismatch)");
                }
                lines.add(line.toString());
            }
        } catch (Exception e) {
            lines.add("ERROR " + e.toString().replace("\r", "\\u000D").replace("\n", "\\u000A"));
        }
        return lines;
    }

    static boolean withReading = false;

    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("--read")) {
            withReading = true;
            args = Arrays.copyOfRange(args, 1, args.length);
        }
        if (args.length < 2) {
            System.err.println("usage: XmlDsigVerifier [--read] CA.pem FILE...");
            System.exit(2);
        }
        X509Certificate ca;
        try (InputStream in = new FileInputStream(args[0])) {
            ca = (X509Certificate) CertificateFactory.getInstance("X.509").generateCertificate(in);
        }
        boolean all = true;
        for (int f = 1; f < args.length; f++) {
            String prefix = args.length > 2 ? args[f] + "\t" : "";
            for (String line : verify(ca, args[f])) {
                System.out.println(prefix + line);
                all &= line.startsWith("VALID ") || line.startsWith("READ ");
            }
        }
        System.out.flush();
        System.exit(all ? 0 : 1);
    }
}
