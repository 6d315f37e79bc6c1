side=client port=15746 cmd=iperf -c 127.0.0.1 -p 15746 -e -i 1 --permit-key=abcd1234 -t 2
exit=0
