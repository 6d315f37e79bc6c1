side=server port=15724 cmd=iperf -s -B 127.0.0.1 -p 15724 -e -i 1
exit=0
