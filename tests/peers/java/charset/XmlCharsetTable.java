import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.InputStreamReader;
import java.io.BufferedReader;
import java.nio.charset.Charset;
import java.lang.reflect.Field;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import java.util.stream.Collectors;
import java.nio.charset.StandardCharsets;

import javax.xml.parsers.DocumentBuilder;
import javax.xml.parsers.DocumentBuilderFactory;

import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.Node;
import org.w3c.dom.NodeList;
import org.xml.sax.ErrorHandler;
import org.xml.sax.SAXParseException;

/**
 * Prints how Java's XML parser (the JDK's DocumentBuilderFactory, as the verifier uses it) reads
 * documents declared in an encoding.
 *
 *   XmlCharsetTable QUERY...      (or the queries one a line on standard input, with "-")
 *
 * Every mode reads the parser's own map of names, so the JVM runs with
 * --add-opens=java.xml/com.sun.org.apache.xerces.internal.util=ALL-UNNAMED.
 *
 * A QUERY is an encoding name, or NAME/PREFIX with PREFIX in hexadecimal. For each QUERY a line
 * "= QUERY", then "OPENS" or "REFUSED <why>" for a document declared in NAME (written in the
 * charset the parser reads NAME with, found as the parser finds it); for a QUERY with
 * "/" (an empty PREFIX: "NAME/") also one line per byte sequence that the parser reads as
 * exactly one character other than U+FFFD: the bytes in hexadecimal, a space and the code point.
 * The sequences are PREFIX and one byte, and PREFIX and two bytes where PREFIX and the first
 * byte read as no character. A PREFIX that begins with ESC is followed by ESC ( B.
 *
 *   XmlCharsetTable --names       every name Java's charsets and its XML parser know, one a line
 *   XmlCharsetTable --documents   (lines on standard input)
 *
 * With --documents each line is NAME, HEAD, OPEN, CLOSE, TAIL and SEQUENCES, separated by tabs,
 * the bytes in hexadecimal and the sequences separated by commas. The documents read are HEAD,
 * then OPEN SEQUENCE CLOSE for each sequence of a batch, then TAIL; a batch that does not read
 * (or reads as other elements) is read again in halves. Printed for each line: "= NAME CHARSET"
 * (the charset the parser reads NAME with, "-" when none), then one line of the reading of each
 * sequence, separated by commas: the UTF-8 of its element's text in hexadecimal, or "!" where a
 * document of that sequence alone does not read.
 */
public final class XmlCharsetTable {
    // One parser per thread: the queries are read side by side, printed in their order.
    private static final ThreadLocal<DocumentBuilder> builders = ThreadLocal.withInitial(() -> {
        try {
            DocumentBuilderFactory dbf = DocumentBuilderFactory.newInstance();
            dbf.setNamespaceAware(true);
            dbf.setExpandEntityReferences(false);
            dbf.setFeature("http://apache.org/xml/features/nonvalidating/load-external-dtd", false);
            DocumentBuilder builder = dbf.newDocumentBuilder();
            builder.setErrorHandler(new ErrorHandler() {
                public void warning(SAXParseException e) {}
                public void error(SAXParseException e) {}
                public void fatalError(SAXParseException e) throws SAXParseException { throw e; }
            });
            return builder;
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    });

    public static void main(String[] args) throws Exception {
        if (args.length == 1 && args[0].equals("--names")) {
            printNames();
            return;
        }
        boolean documents = args.length == 1 && args[0].equals("--documents");
        List<String> queries = new ArrayList<>();
        if (args.length == 1 && (args[0].equals("-") || documents)) {
            BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
            for (String line; (line = in.readLine()) != null;) {
                if (!line.isEmpty()) queries.add(line);
            }
        } else {
            queries.addAll(Arrays.asList(args));
        }
        List<String> blocks = queries.parallelStream().map(s -> {
            StringBuilder out = new StringBuilder();
            if (documents) documents(s, out);
            else query(s, out);
            return out.toString();
        }).collect(Collectors.toList());
        for (String block : blocks) System.out.print(block);
        System.out.flush();
    }

    static void query(String query, StringBuilder out) {
        int slash = query.indexOf('/');
        String name = slash < 0 ? query : query.substring(0, slash);
        out.append("= ").append(query).append('\n');
        String opens = opens(name);
        out.append(opens).append('\n');
        if (slash < 0 || !opens.equals("OPENS")) return;
        byte[] prefix = hex(query.substring(slash + 1));
        byte[] suffix = prefix.length > 0 && prefix[0] == 0x1B ? new byte[] {0x1B, '(', 'B'} : new byte[0];
        for (int first = 0; first < 256; first++) {
            if (print(name, concat(prefix, new byte[] {(byte) first}), suffix, out)) continue;
            for (int second = 0; second < 256; second++) {
                print(name, concat(prefix, new byte[] {(byte) first, (byte) second}), suffix, out);
            }
        }
    }

    // Whether a document declared in `name` reads: written in the charset the parser reads that
    // name with, through its own names too (UTF-16 and EBCDIC are not ASCII), else in ASCII.
    static String opens(String name) {
        String doc = "<?xml version=\"1.0\" encoding=\"" + name + "\"?><a>x</a>";
        byte[] bytes = doc.getBytes(StandardCharsets.US_ASCII);
        String charset = charsetOf(name);
        if (!charset.equals("-")) {
            try {
                bytes = doc.getBytes(Charset.forName(charset));
            } catch (Exception e) {
                // a charset that only reads: the parser gets the ASCII bytes
            }
        }
        try {
            String text = builders.get().parse(new ByteArrayInputStream(bytes)).getDocumentElement().getTextContent();
            return "x".equals(text) ? "OPENS" : "REFUSED reads x as " + text;
        } catch (Exception e) {
            return "REFUSED " + e.toString().replace('\n', ' ');
        }
    }

    // The text of the document's root element, which holds `bytes` then `suffix`.
    static String read(String name, byte[] bytes, byte[] suffix) throws Exception {
        ByteArrayOutputStream doc = new ByteArrayOutputStream();
        doc.write(("<?xml version=\"1.0\" encoding=\"" + name + "\"?><a>").getBytes(StandardCharsets.US_ASCII));
        doc.write(bytes);
        doc.write(suffix);
        doc.write("</a>".getBytes(StandardCharsets.US_ASCII));
        Document d = builders.get().parse(new ByteArrayInputStream(doc.toByteArray()));
        return d.getDocumentElement().getTextContent();
    }

    // Appends the line of `bytes` when they read as one character; true then.
    static boolean print(String name, byte[] bytes, byte[] suffix, StringBuilder out) {
        String text;
        try {
            text = read(name, bytes, suffix);
        } catch (Exception e) {
            return false;
        }
        if (text.isEmpty() || text.codePointCount(0, text.length()) != 1 || text.codePointAt(0) == 0xFFFD) return false;
        for (byte b : bytes) out.append(String.format("%02X", b & 0xff));
        out.append(String.format(" %04X%n", text.codePointAt(0)));
        return true;
    }

    // The parser's own map of declared names (upper case) to charsets, its IANA names. Without it
    // the names it opens are not known: no answer then.
    @SuppressWarnings("unchecked")
    static Map<String, String> ianaNames() {
        try {
            Class<?> c = Class.forName("com.sun.org.apache.xerces.internal.util.EncodingMap");
            Field f = c.getDeclaredField("fIANA2JavaMap");
            f.setAccessible(true);
            Map<String, String> map = (Map<String, String>) f.get(null);
            if (map == null || map.isEmpty()) throw new IllegalStateException("the map is empty");
            return map;
        } catch (Exception e) {
            throw new IllegalStateException("the XML parser's map of encoding names cannot be read (run with "
                + "--add-opens=java.xml/com.sun.org.apache.xerces.internal.util=ALL-UNNAMED)", e);
        }
    }

    static void printNames() {
        TreeSet<String> names = new TreeSet<>(ianaNames().keySet());
        for (Map.Entry<String, Charset> e : Charset.availableCharsets().entrySet()) {
            names.add(e.getKey());
            names.addAll(e.getValue().aliases());
        }
        for (String n : names) System.out.println(n);
    }

    // The charset the parser reads a document declared in `name` with, or "-".
    static String charsetOf(String name) {
        String upper = name.toUpperCase(java.util.Locale.ROOT);
        String java = ianaNames().get(upper);
        try {
            return Charset.forName(java != null ? java : name).name();
        } catch (Exception e) {
            return "-";
        }
    }

    static void documents(String line, StringBuilder out) {
        String[] f = line.split("\t", -1);
        String name = f[0];
        byte[] head = hex(f[1]), open = hex(f[2]), close = hex(f[3]), tail = hex(f[4]);
        List<byte[]> sequences = new ArrayList<>();
        if (!f[5].isEmpty()) {
            for (String s : f[5].split(",")) sequences.add(hex(s));
        }
        String[] readings = new String[sequences.size()];
        final int batch = 4096;
        for (int from = 0; from < sequences.size(); from += batch) {
            readBatch(sequences, from, Math.min(sequences.size(), from + batch), head, open, close, tail, readings);
        }
        out.append("= ").append(name).append(' ').append(charsetOf(name)).append('\n');
        out.append(String.join(",", readings)).append('\n');
    }

    // Reads sequences [from, to) in one document, or in halves where that does not read.
    static void readBatch(List<byte[]> sequences, int from, int to, byte[] head, byte[] open, byte[] close,
                          byte[] tail, String[] readings) {
        ByteArrayOutputStream doc = new ByteArrayOutputStream();
        doc.writeBytes(head);
        for (int i = from; i < to; i++) {
            doc.writeBytes(open);
            doc.writeBytes(sequences.get(i));
            doc.writeBytes(close);
        }
        doc.writeBytes(tail);
        List<String> texts = null;
        try {
            Element root = builders.get().parse(new ByteArrayInputStream(doc.toByteArray())).getDocumentElement();
            NodeList children = root.getChildNodes();
            if (root.getTagName().equals("a") && children.getLength() == to - from) {
                texts = new ArrayList<>();
                for (int i = 0; i < children.getLength(); i++) {
                    Node n = children.item(i);
                    if (n.getNodeType() != Node.ELEMENT_NODE || !n.getNodeName().equals("b")) {
                        texts = null;
                        break;
                    }
                    texts.add(hexOf(n.getTextContent().getBytes(StandardCharsets.UTF_8)));
                }
            }
        } catch (Exception e) {
            texts = null;
        }
        if (texts != null) {
            for (int i = from; i < to; i++) readings[i] = texts.get(i - from);
        } else if (to - from == 1) {
            readings[from] = "!";
        } else {
            int middle = (from + to) / 2;
            readBatch(sequences, from, middle, head, open, close, tail, readings);
            readBatch(sequences, middle, to, head, open, close, tail, readings);
        }
    }

    static String hexOf(byte[] bytes) {
        StringBuilder s = new StringBuilder(bytes.length * 2);
        for (byte b : bytes) s.append(Character.forDigit((b >> 4) & 0xf, 16)).append(Character.forDigit(b & 0xf, 16));
        return s.toString().toUpperCase(java.util.Locale.ROOT);
    }

    static byte[] concat(byte[] a, byte[] b) {
        byte[] c = new byte[a.length + b.length];
        System.arraycopy(a, 0, c, 0, a.length);
        System.arraycopy(b, 0, c, a.length, b.length);
        return c;
    }

    static byte[] hex(String s) {
        byte[] b = new byte[s.length() / 2];
        for (int i = 0; i < b.length; i++) b[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        return b;
    }
}
