import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.InputStreamReader;
import java.io.BufferedReader;
import java.nio.charset.Charset;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Collectors;
import java.nio.charset.StandardCharsets;

import javax.xml.parsers.DocumentBuilder;
import javax.xml.parsers.DocumentBuilderFactory;

import org.w3c.dom.Document;
import org.xml.sax.ErrorHandler;
import org.xml.sax.SAXParseException;

/**
 * Prints how Java's XML parser (the JDK's DocumentBuilderFactory, as the verifier uses it) reads
 * documents declared in an encoding.
 *
 *   XmlCharsetTable QUERY...      (or the queries one a line on standard input, with "-")
 *
 * A QUERY is an encoding name, or NAME/PREFIX with PREFIX in hexadecimal. For each QUERY a line
 * "= QUERY", then "OPENS" or "REFUSED <why>" for a document declared in NAME; for a QUERY with
 * "/" (an empty PREFIX: "NAME/") also one line per byte sequence that the parser reads as
 * exactly one character other than U+FFFD: the bytes in hexadecimal, a space and the code point.
 * The sequences are PREFIX and one byte, and PREFIX and two bytes where PREFIX and the first
 * byte read as no character. A PREFIX that begins with ESC is followed by ESC ( B.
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
        List<String> queries = new ArrayList<>();
        if (args.length == 1 && args[0].equals("-")) {
            BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
            for (String line; (line = in.readLine()) != null;) {
                if (!line.isEmpty()) queries.add(line);
            }
        } else {
            queries.addAll(Arrays.asList(args));
        }
        List<String> blocks = queries.parallelStream().map(s -> {
            StringBuilder out = new StringBuilder();
            query(s, out);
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

    // Whether a document declared in `name` reads: written in Java's charset of that name where
    // there is one (UTF-16 and EBCDIC are not ASCII), else in ASCII.
    static String opens(String name) {
        String doc = "<?xml version=\"1.0\" encoding=\"" + name + "\"?><a>x</a>";
        byte[] bytes = doc.getBytes(StandardCharsets.US_ASCII);
        try {
            if (Charset.isSupported(name)) bytes = doc.getBytes(Charset.forName(name));
        } catch (Exception e) {
            // not a name Java's charsets take: the parser may still map it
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
