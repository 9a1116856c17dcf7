import java.io.BufferedReader;
import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.io.StringReader;
import java.nio.charset.StandardCharsets;
import java.security.Key;
import java.security.KeyStore;
import java.security.MessageDigest;
import java.security.PrivateKey;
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
import javax.xml.crypto.dsig.CanonicalizationMethod;
import javax.xml.crypto.dsig.DigestMethod;
import javax.xml.crypto.dsig.Reference;
import javax.xml.crypto.dsig.SignedInfo;
import javax.xml.crypto.dsig.Transform;
import javax.xml.crypto.dsig.XMLSignature;
import javax.xml.crypto.dsig.XMLSignatureFactory;
import javax.xml.crypto.dsig.dom.DOMSignContext;
import javax.xml.crypto.dsig.dom.DOMValidateContext;
import javax.xml.crypto.dsig.keyinfo.KeyInfo;
import javax.xml.crypto.dsig.keyinfo.KeyInfoFactory;
import javax.xml.crypto.dsig.keyinfo.X509Data;
import javax.xml.crypto.dsig.spec.C14NMethodParameterSpec;
import javax.xml.crypto.dsig.spec.TransformParameterSpec;
import javax.xml.parsers.DocumentBuilder;
import javax.xml.parsers.DocumentBuilderFactory;

import org.w3c.dom.Attr;
import org.w3c.dom.Document;
import org.w3c.dom.DocumentType;
import org.w3c.dom.NamedNodeMap;
import org.w3c.dom.Node;
import org.w3c.dom.Element;
import org.w3c.dom.NodeList;
import org.xml.sax.ErrorHandler;
import org.xml.sax.InputSource;
import org.xml.sax.SAXParseException;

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
 *
 *   XmlDsigVerifier --serve CA.pem KEY.p12 PASSWORD REQUESTS ANSWERS
 *
 * Answers requests, one a line, read from the file (a FIFO) REQUESTS; the answer's lines go to
 * ANSWERS, ended by a line "END". "read FILE" answers as --read does for one file, the document
 * type also showing the entities and notations declared (a reading of more than 4,000 characters
 * as "READ #<its SHA-256> <its first 1,000 characters>"); "parse FILE" answers "OK" when the file
 * reads, else "ERROR <exception>"; "sign FILE" reads the file, signs,
 * in the document read, the element the signer signs (the first element of a DATA root, else the
 * root) by its id as the signer does with the key of KEY.p12, and validates that signature:
 * "READ ..." then "SIGNED VALID", "UNSIGNABLE <what failed>" or "ERROR <exception>"; "names first"
 * ("names later") answers "ACCEPTED" and the ranges of code points read as a name's first (later)
 * character (see nameTable). Ends at the end of REQUESTS.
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
                // Served readings also show the entities and notations declared, in name order.
                if (serving) declarations(t, out);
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

    // The document as the service reads it: no external DTD, external entities read as empty.
    static DocumentBuilder builder() throws Exception {
        DocumentBuilderFactory dbf = DocumentBuilderFactory.newInstance();
        dbf.setNamespaceAware(true);
        dbf.setExpandEntityReferences(false);
        dbf.setFeature("http://apache.org/xml/features/nonvalidating/load-external-dtd", false);
        DocumentBuilder db = dbf.newDocumentBuilder();
        db.setEntityResolver((publicId, systemId) -> new InputSource(new StringReader("")));
        if (serving) db.setErrorHandler(QUIET);
        return db;
    }

    static Document parse(String file) throws Exception {
        return builder().parse(new File(file));
    }

    // The default handler's verdicts, without its lines on stderr.
    static final ErrorHandler QUIET = new ErrorHandler() {
        @Override public void warning(SAXParseException e) {}
        @Override public void error(SAXParseException e) {}
        @Override public void fatalError(SAXParseException e) throws SAXParseException { throw e; }
    };

    // The UTF-8 form of a code point; a surrogate as the three bytes of its value.
    static void utf8(int c, java.io.ByteArrayOutputStream out) {
        if (c < 0x80) {
            out.write(c);
        } else if (c < 0x800) {
            out.write(0xC0 | c >> 6);
            out.write(0x80 | c & 0x3F);
        } else if (c < 0x10000) {
            out.write(0xE0 | c >> 12);
            out.write(0x80 | c >> 6 & 0x3F);
            out.write(0x80 | c & 0x3F);
        } else {
            out.write(0xF0 | c >> 18);
            out.write(0x80 | c >> 12 & 0x3F);
            out.write(0x80 | c >> 6 & 0x3F);
            out.write(0x80 | c & 0x3F);
        }
    }

    static boolean reads(DocumentBuilder db, int from, int to, boolean first) {
        java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
        out.writeBytes("<r>".getBytes(StandardCharsets.US_ASCII));
        for (int c = from; c < to; c++) {
            out.write('<');
            if (!first) out.write('a');
            utf8(c, out);
            out.writeBytes("/>".getBytes(StandardCharsets.US_ASCII));
        }
        out.writeBytes("</r>".getBytes(StandardCharsets.US_ASCII));
        try {
            db.parse(new java.io.ByteArrayInputStream(out.toByteArray()));
            return true;
        } catch (Exception e) {
            return false;
        }
    }

    // The code points the parser takes as a name's first (or a later) character, as ranges
    // "FROM-TO" (hexadecimal, inclusive): each in an empty element <r><X/></r> (<aX/>), runs of 256
    // at once where they all read.
    static String nameTable(boolean first) throws Exception {
        DocumentBuilder db = builder();
        StringBuilder line = new StringBuilder("ACCEPTED");
        int runStart = -1;
        for (int chunk = 0; chunk < 0x110000; chunk += 256) {
            boolean all = reads(db, chunk, chunk + 256, first);
            for (int c = chunk; c < chunk + 256; c++) {
                boolean taken = all || reads(db, c, c + 1, first);
                if (taken && runStart < 0) runStart = c;
                if (!taken && runStart >= 0) {
                    line.append(String.format(" %X-%X", runStart, c - 1));
                    runStart = -1;
                }
            }
        }
        if (runStart >= 0) line.append(String.format(" %X-%X", runStart, 0x10FFFF));
        return line.toString();
    }

    static String reading(Document doc) throws Exception {
        StringBuilder reading = new StringBuilder();
        read(doc, reading);
        if (!serving || reading.length() <= 4000) return "READ " + reading;
        byte[] digest = MessageDigest.getInstance("SHA-256").digest(reading.toString().getBytes(StandardCharsets.UTF_8));
        StringBuilder line = new StringBuilder("READ #");
        for (byte b : digest) line.append(String.format("%02x", b));
        return line.append(' ').append(reading, 0, 1000).toString();
    }

    static void declarations(DocumentType t, StringBuilder out) {
        TreeMap<String, String> sorted = new TreeMap<>();
        for (int i = 0; i < t.getEntities().getLength(); i++) {
            org.w3c.dom.Entity e = (org.w3c.dom.Entity) t.getEntities().item(i);
            sorted.put("ENTITY " + e.getNodeName(), " PUBLIC=" + e.getPublicId() + " SYSTEM=" + e.getSystemId()
                       + " NDATA=" + e.getNotationName() + " VALUE=" + e.getTextContent());
        }
        for (int i = 0; i < t.getNotations().getLength(); i++) {
            org.w3c.dom.Notation n = (org.w3c.dom.Notation) t.getNotations().item(i);
            sorted.put("NOTATION " + n.getNodeName(), " PUBLIC=" + n.getPublicId() + " SYSTEM=" + n.getSystemId());
        }
        for (Map.Entry<String, String> d : sorted.entrySet()) {
            out.append(" [");
            escaped(d.getKey() + d.getValue(), out);
            out.append(']');
        }
    }

    // The lines of one file's verdict.
    static List<String> verify(X509Certificate ca, String file) {
        List<String> lines = new ArrayList<>();
        try {
            Document doc = parse(file);
            if (withReading) lines.add(reading(doc));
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

    // Signs the element the signer would, in the document as read, and validates the signature.
    static List<String> signAndValidate(X509Certificate ca, PrivateKey key, X509Certificate cert, String file) {
        List<String> lines = new ArrayList<>();
        Document doc;
        try {
            doc = parse(file);
            lines.add(reading(doc));
        } catch (Exception e) {
            lines.add("ERROR " + e);
            return lines;
        }
        try {
            Element root = doc.getDocumentElement();
            Element target = root;
            if ("DATA".equals(root.getNodeName())) {
                target = null;
                for (Node c = root.getFirstChild(); c != null && target == null; c = c.getNextSibling()) {
                    if (c instanceof Element) target = (Element) c;
                }
            }
            String id = target == null ? "" : target.getAttributeNS(null, "id");
            if (id.isEmpty()) {
                lines.add("UNSIGNABLE no id");
                return lines;
            }
            markIds(root);
            XMLSignatureFactory factory = XMLSignatureFactory.getInstance("DOM");
            List<Transform> transforms = new ArrayList<>();
            if (target == root) {
                transforms.add(factory.newTransform(Transform.ENVELOPED, (TransformParameterSpec) null));
            }
            transforms.add(factory.newTransform(CanonicalizationMethod.INCLUSIVE, (TransformParameterSpec) null));
            Reference reference = factory.newReference("#" + id, factory.newDigestMethod(DigestMethod.SHA256, null),
                                                       transforms, null, null);
            SignedInfo info = factory.newSignedInfo(
                factory.newCanonicalizationMethod(CanonicalizationMethod.INCLUSIVE, (C14NMethodParameterSpec) null),
                factory.newSignatureMethod("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", null),
                List.of(reference));
            KeyInfoFactory kif = factory.getKeyInfoFactory();
            KeyInfo keyInfo = kif.newKeyInfo(List.of(kif.newX509Data(List.of(cert))));
            DOMSignContext signContext = new DOMSignContext(key, root);
            signContext.setDefaultNamespacePrefix("dsig");
            factory.newXMLSignature(info, keyInfo).sign(signContext);
            Node signature = root.getLastChild();
            DOMValidateContext context = new DOMValidateContext(new X509KeySelector(ca), signature);
            boolean valid = factory.unmarshalXMLSignature(context).validate(context);
            lines.add(valid ? "SIGNED VALID" : "UNSIGNABLE the signature does not validate");
        } catch (Exception e) {
            lines.add("UNSIGNABLE " + e);
        }
        return lines;
    }

    static void serve(String[] args) throws Exception {
        X509Certificate ca;
        try (InputStream in = new FileInputStream(args[0])) {
            ca = (X509Certificate) CertificateFactory.getInstance("X.509").generateCertificate(in);
        }
        KeyStore store = KeyStore.getInstance("PKCS12");
        try (InputStream in = new FileInputStream(args[1])) {
            store.load(in, args[2].toCharArray());
        }
        String alias = store.aliases().nextElement();
        PrivateKey key = (PrivateKey) store.getKey(alias, args[2].toCharArray());
        X509Certificate cert = (X509Certificate) store.getCertificate(alias);
        try (BufferedReader requests = new BufferedReader(
                 new InputStreamReader(new FileInputStream(args[3]), StandardCharsets.UTF_8));
             PrintWriter answers = new PrintWriter(
                 new OutputStreamWriter(new FileOutputStream(args[4]), StandardCharsets.UTF_8))) {
            for (String request; (request = requests.readLine()) != null;) {
                int tab = request.indexOf('\t');
                String command = tab < 0 ? request : request.substring(0, tab);
                String file = tab < 0 ? "" : request.substring(tab + 1);
                List<String> lines;
                switch (command) {
                    case "read":
                        lines = verify(ca, file);
                        break;
                    case "sign":
                        lines = signAndValidate(ca, key, cert, file);
                        break;
                    case "names":
                        lines = List.of(nameTable(file.equals("first")));
                        break;
                    case "parse":
                        lines = new ArrayList<>();
                        try {
                            parse(file);
                            lines.add("OK");
                        } catch (Exception e) {
                            lines.add("ERROR " + e);
                        }
                        break;
                    default:
                        lines = List.of("ERROR unknown request " + command);
                }
                // One answer line per line: a message's own line ends become spaces.
                for (String line : lines) answers.println(line.replace('\n', ' ').replace('\r', ' '));
                answers.println("END");
                answers.flush();
            }
        }
    }

    static boolean withReading = false;
    static boolean serving = false;

    public static void main(String[] args) throws Exception {
        if (args.length == 6 && args[0].equals("--serve")) {
            serving = true;
            withReading = true;
            serve(Arrays.copyOfRange(args, 1, args.length));
            return;
        }
        if (args.length > 0 && args[0].equals("--read")) {
            withReading = true;
            args = Arrays.copyOfRange(args, 1, args.length);
        }
        if (args.length < 2) {
            System.err.println("usage: XmlDsigVerifier [--read] CA.pem FILE...\n"
                               + "       XmlDsigVerifier --serve CA.pem KEY.p12 PASSWORD REQUESTS ANSWERS");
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
