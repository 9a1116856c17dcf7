package kvx.norvo.core.JS.sign.common.data;

import java.util.TreeMap;

/** The map the signing server exchanges: text keys to text or byte-array values. */
public class CLJCC0010 extends TreeMap<String, Object> {
    private static final long serialVersionUID = 0xAA32AC0193EDDC5AL;
}
