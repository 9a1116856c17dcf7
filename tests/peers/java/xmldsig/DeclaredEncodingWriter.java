import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.Charset;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Writes XML documents held as UTF-8 text in the encoding their XML declaration names, as the
 * service's Java side writes a page's text.
 *
 *   DeclaredEncodingWriter TEXT OUT [TEXT OUT]...
 *
 * A character the encoding cannot write, text that is not UTF-8 or a document without a declared
 * encoding is an error: "ERROR <file> <reason>" on standard error, exit status 1.
 */
public final class DeclaredEncodingWriter {
    private static final Pattern DECLARATION =
        Pattern.compile("\\A<\\?xml\\s[^>]*?\\bencoding\\s*=\\s*([\"'])([^\"']+)\\1");

    static byte[] write(byte[] utf8) throws Exception {
        String text = StandardCharsets.UTF_8.newDecoder()
            .onMalformedInput(CodingErrorAction.REPORT)
            .onUnmappableCharacter(CodingErrorAction.REPORT)
            .decode(ByteBuffer.wrap(utf8)).toString();
        Matcher m = DECLARATION.matcher(text);
        if (!m.find()) throw new IllegalArgumentException("no encoding declared");
        ByteBuffer bytes = Charset.forName(m.group(2)).newEncoder()
            .onMalformedInput(CodingErrorAction.REPORT)
            .onUnmappableCharacter(CodingErrorAction.REPORT)
            .encode(CharBuffer.wrap(text));
        return Arrays.copyOfRange(bytes.array(), bytes.arrayOffset() + bytes.position(),
                                  bytes.arrayOffset() + bytes.limit());
    }

    public static void main(String[] args) {
        if (args.length == 0 || args.length % 2 != 0) {
            System.err.println("usage: DeclaredEncodingWriter TEXT OUT [TEXT OUT]...");
            System.exit(2);
        }
        boolean all = true;
        for (int i = 0; i < args.length; i += 2) {
            try {
                Files.write(Paths.get(args[i + 1]), write(Files.readAllBytes(Paths.get(args[i]))));
            } catch (Exception e) {
                System.err.println("ERROR " + args[i] + " " + e);
                all = false;
            }
        }
        System.exit(all ? 0 : 1);
    }
}
